// Pure rules of the socket control, as tables of cases.
#include "keltcp/control.h"
#include "keltcp/hostentry.h"
#include "keltcp/page.h"
#include "keltcp/rules.h"

#include <arpa/inet.h>
#include <cerrno>

#include <gtest/gtest.h>

namespace vt::keltcp {
namespace {

TEST(PopTurn, WholeDialogueAgainstAServer) {
    struct Case {
        int step;
        const char* soFar;
        const char* data;
        PopAction action;
        int next;
        const char* command;
        const char* reply;
        int bytes;
    };
    // Each row feeds one reply chunk to popTurn at a step, together with the text held so far, and
    // checks the action, next step, command, accumulated reply and byte count. The login runs 1 →
    // USER, 2 → PASS, 3 → STAT, then 4 → Count with QUIT and step 99, which stays put. A chunk
    // that could still become "+OK" but has no line end waits with the step negated, 1 becoming
    // -1. Feeding that step and reply back resumes it, and bytes counts both pieces: 8 + 12 = 20.
    const Case cases[] = {
        {1, "", "+OK Dovecot (Debian) ready.\r\n", PopAction::Send, 2, "USER pop\r\n",
         "+OK Dovecot (Debian) ready.\r\n", 29},
        {2, "", "+OK\r\n", PopAction::Send, 3, "PASS secret\r\n", "+OK\r\n", 5},
        {3, "", "+OK Logged in.\r\n", PopAction::Send, 4, "STAT\r\n", "+OK Logged in.\r\n", 16},
        {4, "", "+OK 3 216\r\n", PopAction::Count, 99, "QUIT\r\n", "3 216\r\n", 11},
        {99, "", "+OK Logging out.\r\n", PopAction::None, 99, "", "+OK Logging out.\r\n", 18},
        // A reply in pieces: wait (negative step), then the whole reply with both counts.
        {1, "", "+OK Dove", PopAction::Wait, -1, "", "+OK Dove", 8},
        {-1, "+OK Dove", "cot ready.\r\n", PopAction::Send, 2, "USER pop\r\n",
         "+OK Dovecot ready.\r\n", 20},
        {1, "", "+O", PopAction::Wait, -1, "", "+O", 2},
        {-1, "+O", "K\r\n", PopAction::Send, 2, "USER pop\r\n", "+OK\r\n", 5},
        {1, "", "+", PopAction::Wait, -1, "", "+", 1},
        // Failures: anything that cannot become "+OK".
        {3, "", "-ERR [AUTH] Authentication failed.\r\n", PopAction::Fail, 3, "QUIT",
         "-ERR [AUTH] Authentication failed.\r\n", 36},
        {1, "", "garbage\r\n", PopAction::Fail, 1, "QUIT", "garbage\r\n", 9},
        {1, "", "+\r\n", PopAction::Fail, 1, "QUIT", "+\r\n", 3},
        {1, "", "+OX", PopAction::Fail, 1, "QUIT", "+OX", 3},
        {-2, "+OK", " x", PopAction::Wait, -2, "", "+OK x", 5},
        // STAT answers: the count is the number up to the first blank.
        {4, "", "+OK   12 4096\r\n", PopAction::Count, 99, "QUIT\r\n", "12 4096\r\n", 15},
        {4, "", "+OK\r\n", PopAction::Count, 99, "QUIT\r\n", "\n", 5},
    };
    // A failing reply keeps its step and asks for a bare "QUIT" without a line end. In step 4 the
    // expected reply is the text after the first four characters, with leading blanks dropped. So
    // "+OK   12 4096\r\n" gives "12 4096\r\n", and a bare "+OK\r\n" gives "\n".
    for (const auto& c : cases) {
        const std::string data = c.data;
        const int n = static_cast<int>(data.size());
        // The count passed is the whole chunk length, so n always equals data.size() in these
        // rows.
        PopTurn t = popTurn(c.step, c.soFar, data, n, "pop", "secret");
        EXPECT_EQ(t.action, c.action) << c.data;
        EXPECT_EQ(t.step, c.next) << c.data;
        EXPECT_EQ(t.command, c.command) << c.data;
        EXPECT_EQ(t.reply, c.reply) << c.data;
        EXPECT_EQ(t.bytes, c.bytes) << c.data;
    }
    // A reply that keeps coming without a line end: waited for up to the bound, then failed.
    const std::string upToBound = "+OK " + std::string(kMaxPopReply - 4, 'x');
    // Held "+OK " plus kMaxPopReply - 4 more bytes makes a reply exactly at the bound, which still
    // waits. The single extra byte fed next crosses the bound and fails with QUIT.
    PopTurn waiting =
        popTurn(-2, "+OK ", upToBound.substr(4), static_cast<int>(kMaxPopReply - 4), "u", "p");
    EXPECT_EQ(waiting.action, PopAction::Wait);
    PopTurn flooded = popTurn(waiting.step, waiting.reply, "x", 1, "u", "p");
    EXPECT_EQ(flooded.action, PopAction::Fail);
    EXPECT_EQ(flooded.command, "QUIT");
    // The message count is the number before the first blank of the STAT text: 3 from "3 216" and
    // 12 from "12 4096".
    EXPECT_EQ(popTurn(4, "", "+OK 3 216\r\n", 11, "u", "p").messages, 3);
    EXPECT_EQ(popTurn(4, "", "+OK   12 4096\r\n", 15, "u", "p").messages, 12);
}

TEST(PopTurn, EveryByteBoundaryOfAGreetingReassembles) {
    const std::string greeting = "+OK Dovecot (Debian) ready.\r\n";
    // Cuts run from 1 to size - 1 so both pieces are non-empty. Every such prefix lacks the line
    // end, so the first call must wait. The second call must then return the whole greeting, its
    // full length and step 2.
    for (std::size_t cut = 1; cut < greeting.size(); ++cut) {
        const std::string a = greeting.substr(0, cut), b = greeting.substr(cut);
        PopTurn first = popTurn(1, "", a, static_cast<int>(a.size()), "u", "p");
        ASSERT_EQ(first.action, PopAction::Wait) << cut;
        PopTurn second = popTurn(first.step, first.reply, b, static_cast<int>(b.size()), "u", "p");
        EXPECT_EQ(second.action, PopAction::Send) << cut;
        EXPECT_EQ(second.reply, greeting);
        EXPECT_EQ(second.bytes, static_cast<int>(greeting.size()));
        EXPECT_EQ(second.step, 2);
    }
}

TEST(Text, HostTextsAndNumbers) {
    // cutHostText stops at the first NUL and keeps at most 123 characters, so 200 characters
    // shrink to 123.
    EXPECT_EQ(cutHostText(std::string_view("vthost\0junk", 11)), "vthost");
    EXPECT_EQ(cutHostText(std::string(200, 'a')), std::string(123, 'a'));
    EXPECT_EQ(cutHostText(""), "");
    // leadingNumber skips leading blanks and takes an optional sign and the digits up to the first
    // other character. It gives 0 when no digits begin the text.
    const std::pair<const char*, std::int64_t> numbers[] = {
        {"80abc", 80}, {"", 0},      {"abc", 0}, {"  42 ", 42},
        {"-7x", -7},   {"3 216", 3}, {"+5", 5},  {"70000", 70000},
    };
    for (auto [text, value] : numbers)
        EXPECT_EQ(leadingNumber(text), value) << text;
    // A positive reply needs "+OK" at the very start; a leading blank or a short "+O" does not
    // count.
    EXPECT_TRUE(isPositiveReply("+OK"));
    EXPECT_FALSE(isPositiveReply("+O"));
    EXPECT_FALSE(isPositiveReply("-ERR"));
    EXPECT_FALSE(isPositiveReply(" +OK"));
}

TEST(Text, PortFieldValues) {
    // portValue reads the leading number the same way but accepts only results in -32768..32767.
    // Anything outside that range, including a 14-digit number, gives an empty optional.
    const std::pair<const char*, int> ok[] = {
        {"80abc", 80}, {"", 0}, {"abc", 0}, {"32767", 32767}, {"-32768", -32768}};
    for (auto [text, value] : ok) {
        auto v = portValue("RemotePort", text);
        ASSERT_TRUE(v) << text;
        EXPECT_EQ(*v, value) << text;
    }
    for (const char* bad : {"32768", "70000", "-40000", "99999999999999"})
        EXPECT_FALSE(portValue("RemotePort", bad)) << bad;
}

TEST(Errors, SystemErrorsInTheControlsNumbering) {
    // Each errno maps to the control's own error number, and 0 stays 0. EPIPE and ECONNABORTED
    // both become 10053, the number the TCP tests see for a lost connection.
    const std::pair<int, int> cases[] = {
        {0, 0},
        {EWOULDBLOCK, 10035},
        {EINPROGRESS, 10036},
        {EADDRINUSE, 10048},
        {ENETUNREACH, 10051},
        {ECONNABORTED, 10053},
        {EPIPE, 10053},
        {ECONNRESET, 10054},
        {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},
        {EHOSTUNREACH, 10065},
        {EACCES, 10013},
        {EMSGSIZE, 10040},
        {EADDRNOTAVAIL, 10049},
        {ENOTCONN, 10057},
        {EMFILE, 10024},
    };
    for (auto [err, wsa] : cases)
        EXPECT_EQ(wsaFromErrno(err), wsa) << err;
}

TEST(HostEntries, AddressesInOrderAndNames) {
    std::optional<HostEntry> two =
        HostEntry{"www.example.test", {inet_addr("192.0.2.10"), inet_addr("198.51.100.7")}};
    // Index n picks an address in lookup order. Indexes past the end (2, 400) give empty text,
    // while -1 gives the first address. Names are cut to 123 characters, as host texts are above.
    const std::pair<int, const char*> cases[] = {
        {0, "192.0.2.10"}, {1, "198.51.100.7"}, {2, ""}, {-1, "192.0.2.10"}, {400, ""}};
    for (auto [n, address] : cases)
        EXPECT_EQ(addressFromEntry(two, n), address) << n;
    EXPECT_EQ(hostNameFromEntry(two), "www.example.test");
    EXPECT_EQ(addressFromEntry(std::nullopt, 0), "");
    EXPECT_EQ(hostNameFromEntry(std::nullopt), "");
    std::optional<HostEntry> noAddress = HostEntry{std::string(300, 'n'), {}};
    EXPECT_EQ(addressFromEntry(noAddress, 0), "");
    EXPECT_EQ(hostNameFromEntry(noAddress).size(), 123u);
}

} // namespace
} // namespace vt::keltcp

namespace vt::keltcp {
namespace {

// The control's own object, called directly (no container, no event loop needed for these).
TEST(DirectUse, MembersAreCallableWithoutTheDispatchLayer) {
    KelTcp control;
    std::vector<automation::DISPID> events;
    control.onEvent = [&](automation::DISPID id, std::vector<Variant>&) { events.push_back(id); };
    EXPECT_EQ(control.MVersion(), "kelTCP v3.01");
    // setPState is ignored, so PState stays 0, while setPLocalPort is stored.
    control.setPState(5);
    control.setPLocalPort(8080);
    EXPECT_EQ(control.PState(), 0);
    EXPECT_EQ(control.PLocalPort(), 8080);
    // An empty name makes MGetHostInfo return 1 and sets PErrorNum to 1.
    EXPECT_EQ(control.MGetHostInfo(""), 1);
    EXPECT_EQ(control.PErrorNum(), 1);
    std::string nothing = "x";
    // MSend without a socket returns 1 and raises exactly one EError through onEvent.
    EXPECT_EQ(control.MSend(nothing), 1);
    EXPECT_EQ(events, std::vector<automation::DISPID>{event::EError});
    automation::PropertyBag bag;
    control.save(bag);
    EXPECT_EQ(bag.values().size(), 2u); // PLocalPort and PErrorNum differ from their defaults
    // terminate sets the error number back to 0.
    control.terminate();
    EXPECT_EQ(control.PErrorNum(), 0);
}

} // namespace
} // namespace vt::keltcp
