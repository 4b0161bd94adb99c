// The POP3 dialogue step, driven as the socket control drives it: a server's replies (each
// ending in LF, shorter than the longest reply waited for) arrive cut at any byte boundaries in
// pieces of at most 1024 bytes. The dialogue must take the same turns as when every reply
// arrives whole, never keep more than the longest reply plus one piece, and read the message
// count as the plain reading of the STAT reply does.
#include "fuzz/check.h"
#include "fuzz/input.h"
#include "keltcp/rules.h"

#include <climits>
#include <string>
#include <vector>

using vt::keltcp::PopAction;
using vt::keltcp::PopTurn;

namespace {

struct Seen {
    PopAction action;
    int step;
    std::string command;
    int messages;
    bool operator==(const Seen&) const = default;
};

// Feeds pieces as the control does and records every turn that is not a wait.
std::vector<Seen> run(const std::vector<std::string>& pieces) {
    std::vector<Seen> seen;
    int step = 1;
    std::string reply;
    for (const std::string& piece : pieces) {
        const PopTurn t = vt::keltcp::popTurn(step, reply, piece, static_cast<int>(piece.size()),
                                              "user", "secret");
        VT_FUZZ_CHECK(t.reply.size() <= vt::keltcp::kMaxPopReply + 1024);
        step = t.step;
        reply = t.reply;
        if (t.action == PopAction::Wait) {
            VT_FUZZ_CHECK(step < 0);
            continue;
        }
        if (t.action == PopAction::Fail) { // the control closes: its step no longer counts
            seen.push_back({t.action, 0, t.command, 0});
            break;
        }
        VT_FUZZ_CHECK(step > 0);
        seen.push_back({t.action, t.step, t.command, t.messages});
    }
    return seen;
}

// The count a STAT reply "+OK N ..." announces when N has one to nine digits; -1 otherwise.
int plainCount(const std::string& reply) {
    if (reply.rfind("+OK ", 0) != 0)
        return -1;
    std::size_t i = 4;
    int n = 0;
    while (i < reply.size() && i < 13 && reply[i] >= '0' && reply[i] <= '9')
        n = n * 10 + (reply[i++] - '0');
    if (i == 4 || i >= reply.size() || (reply[i] != ' ' && reply[i] != '\r' && reply[i] != '\n'))
        return -1;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vt::fuzz::Input in(data, size);
    // Replies: pieces of the input separated by LF, each kept with its LF.
    std::vector<std::string> replies;
    const std::uint8_t cuts = in.byte();
    const std::string_view cutBytes = in.bytes(cuts % 32);
    std::string_view text = in.rest();
    while (!text.empty() && replies.size() < 8) {
        const std::size_t nl = text.find('\n');
        if (nl == std::string_view::npos)
            break; // a last reply without its end is never complete
        replies.emplace_back(text.substr(0, nl + 1));
        text.remove_prefix(nl + 1);
    }
    for (const auto& r : replies)
        if (r.size() > vt::keltcp::kMaxPopReply)
            return 0;

    // Whole replies, then the same replies cut where the cut bytes say.
    const std::vector<Seen> whole = run(replies);
    std::vector<std::string> pieces;
    std::size_t c = 0;
    for (const auto& r : replies) {
        std::size_t from = 0;
        while (from < r.size()) {
            std::size_t n =
                c < cutBytes.size() ? 1 + static_cast<unsigned char>(cutBytes[c++]) % 16 : 1024;
            n = std::min(n, r.size() - from);
            pieces.push_back(r.substr(from, n));
            from += n;
        }
    }
    VT_FUZZ_CHECK(run(pieces) == whole);

    // The turns follow the dialogue: USER, PASS, STAT, then the count and QUIT.
    static const char* const commands[] = {"USER user\r\n", "PASS secret\r\n", "STAT\r\n",
                                           "QUIT\r\n"};
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (whole[i].action == PopAction::Fail) {
            VT_FUZZ_CHECK(whole[i].command == "QUIT");
            VT_FUZZ_CHECK(replies[i].rfind("+OK", 0) != 0);
            break;
        }
        VT_FUZZ_CHECK(replies[i].rfind("+OK", 0) == 0);
        if (i < 4) {
            VT_FUZZ_CHECK(whole[i].command == commands[i]);
            VT_FUZZ_CHECK(whole[i].action == (i == 3 ? PopAction::Count : PopAction::Send));
            if (i == 3 && plainCount(replies[i]) >= 0)
                VT_FUZZ_CHECK(whole[i].messages == plainCount(replies[i]));
        } else {
            VT_FUZZ_CHECK(whole[i].action == PopAction::None);
        }
    }

    // A reply that never ends is given up once it passes the longest reply waited for (input
    // independent: checked once).
    static const bool endlessFails = [] {
        std::string endless = "+OK";
        endless.append(vt::keltcp::kMaxPopReply, 'x');
        const PopTurn first = vt::keltcp::popTurn(1, "", "+OK", 3, "u", "p");
        const PopTurn t = vt::keltcp::popTurn(first.step, first.reply, endless.substr(3),
                                              static_cast<int>(endless.size() - 3), "u", "p");
        return t.action == PopAction::Fail;
    }();
    VT_FUZZ_CHECK(endlessFails);
    return 0;
}
