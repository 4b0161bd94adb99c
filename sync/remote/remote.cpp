/*
 * Runs the bare HTTP request over the hidden Form6's Socket1: readRemoteTo tests the off-line
 * state, connects to port 80, writes requestLine and then polls the socket, handing pieces to the
 * sink while it enforces the ceiling, the enough bound, the stall bound and the optional total
 * bound. The first bytes are held in head until bareAnswerStatus can tell whether the stream
 * begins with a status line; after that, pieces go straight to the sink. Failures after the
 * request is written go through one path that disconnects, unloads Form6 and logs the reason;
 * readRemote wraps the stream to collect the text whole.
 */
#include "sync/remote/remote.h"

#include "outside/log/log.h"
#include "shell/forms/forms.h"

#include <QAbstractButton>

#include <cctype>

namespace vt::remote {
namespace {

// The address detector's off-line test, repeated before any network use.
bool offline(Shell& shell) {
    auto& st = shell.state();
    // Off line when the IP is empty or loopback, the host is empty, or the host equals kelTCP1's
    // local host name ignoring case; with no kelTCP1, or no local name, that last test does not
    // count as off line.
    if (st.currentIP.isEmpty() || st.currentIP == QLatin1String("127.0.0.1") ||
        st.currentHost.isEmpty())
        return true;
    auto kel = forms::hiddenForms(st).kelTCP1();
    auto local = kel ? kel->localHostName() : Result<std::string>(fail("no kelTCP1"));
    return local &&
           QString::fromStdString(local.value()).compare(st.currentHost, Qt::CaseInsensitive) == 0;
}

// "HTTP/" is 5 bytes, "d.d" 3, a space 1 and the status digits 3, so 12 in all.
constexpr std::size_t kStatusLineHead = 12; // "HTTP/1.1 200"

} // namespace

std::string requestLine(const std::string& filepath) {
    return "GET " + filepath + "\r\n";
}

// Each byte is checked against the pattern as it arrives: "<html>" fails on its first byte and
// gives 0 at once; "HTTP/1" gives -1 while more may come and 0 when complete; "HTTP/1.1 404 Not
// Found" matches all 12 bytes and gives 404.
int bareAnswerStatus(std::string_view head, bool complete) {
    static constexpr std::string_view pattern = "HTTP/d.d ddd";
    const std::size_t n = std::min(head.size(), kStatusLineHead);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(head[i]);
        const bool match = pattern[i] == 'd' ? std::isdigit(c) != 0 : c == pattern[i];
        if (!match)
            return 0;
    }
    if (n < kStatusLineHead)
        return complete ? 0 : -1;
    // Bytes 9 to 11 are the three digits, already checked as digits, so stoi always gets a
    // three-digit number.
    return std::stoi(std::string(head.substr(9, 3)));
}

bool readRemoteTo(Shell& shell, const std::string& remhost, const std::string& filepath,
                  const std::function<bool(std::string_view)>& sink, const FetchLimits& limits,
                  BareAnswer* answer) {
    // Gives up before any socket use, pumping events around the unload of the hidden forms.
    if (offline(shell)) {
        shell.doEvents();
        shell.unloadHiddenForms();
        shell.doEvents();
        return false;
    }
    auto& hidden = forms::hiddenForms(shell.state());
    // Held for the whole fetch: an unload of Form6 while events run does not pull it away.
    auto socket = hidden.socket1();
    if (!socket)
        return false;
    socket->configure(2, true, true, 1024, 6, 1);
    socket->setRemotePort(80);
    // These early failures do not go through failed below: nothing is logged and Form6 stays
    // loaded.
    if (remhost.empty() || filepath.empty())
        return false;
    if (!socket->setHostName(remhost))
        return false;
    socket->setRemotePort(80);
    if (!socket->connect() || !socket->isConnected())
        return false;
    const std::string request = requestLine(filepath);
    if (socket->write(request, static_cast<int>(request.size())) == -1) {
        socket->disconnect();
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto lastByte = start;
    std::uint64_t total = 0;
    // The first bytes wait here until they tell whether the answer is a status line.
    std::string head, chunk;
    bool decided = false;
    shell.doEvents();
    auto* check5 = shell.control<QAbstractButton>("Check5");
    auto failed = [&](const char* why, const std::string& detail = {}) {
        socket->disconnect();
        hidden.unloadForm6();
        log::warning("remote.fetch_failed",
                     {{"host", remhost}, {"path", filepath}, {"reason", why}, {"detail", detail}});
        return false;
    };
    // Decides on the head; false when the answer is a status other than 2xx.
    auto decide = [&](bool complete) {
        const int status = bareAnswerStatus(head, complete);
        if (status < 0)
            return true;
        decided = true;
        if (answer)
            answer->status = status;
        if (status != 0 && (status < 200 || status > 299))
            return false;
        return true;
    };
    for (;;) {
        if (socket->isEof()) {
            socket->disconnect();
            // An answer that ended before its fate was known (under 12 bytes, or a head still
            // matching the pattern) is decided as complete and handed over whole.
            if (!decided) {
                if (!decide(true))
                    return failed("status", std::to_string(bareAnswerStatus(head, true)));
                if (!head.empty() && !sink(head))
                    return failed("not stored");
            }
            // A document of no bytes fails here without a log entry.
            return total > 0;
        }
        if (socket->read(chunk, 1024) > 0) {
            lastByte = Clock::now();
            // Enough of the document: this piece, up to the bound, is the last one.
            const bool last = limits.enough > 0 && total + chunk.size() > limits.enough;
            if (last)
                chunk.resize(static_cast<std::size_t>(limits.enough - total));
            total += chunk.size();
            // Checked after the cut, so a bounded read fails only when the bytes it keeps pass the
            // ceiling.
            if (total > limits.maxBytes)
                return failed("larger than the ceiling", std::to_string(limits.maxBytes));
            if (!decided) {
                head += chunk;
                if (!decide(last))
                    return failed("status", std::to_string(bareAnswerStatus(head, last)));
                // The whole head goes to the sink at once, status line and headers included, so a
                // 2xx answer keeps them in the text.
                if (decided) {
                    if (!sink(head))
                        return failed("not stored");
                    head.clear();
                }
            } else if (!chunk.empty() && !sink(chunk)) {
                return failed("not stored");
            }
            // Reached even when the cut piece was the first one, since decide(true) always
            // decides.
            if (last) {
                socket->disconnect();
                if (answer)
                    answer->cut = true;
                return total > 0;
            }
            shell.doEvents();
        }
        // With Check5 ticked, the dialer's state is not consulted; only the socket's connection
        // counts.
        const bool cableModem = check5 && check5->isChecked();
        const bool lost = !socket->isConnected() || (!cableModem && !shell.dialer().connected());
        const auto now = Clock::now();
        // A stall (no byte for the bound), or the whole time past its bound when one is set,
        // fails like a broken connection.
        const bool stalled = now - lastByte >= limits.stall;
        const bool late = limits.total.count() > 0 && now - start >= limits.total;
        // A lost connection is reported before a stall or a late fetch.
        if (lost)
            return failed("connection lost");
        if (stalled || late)
            return failed(stalled ? "stalled" : "too slow");
    }
}

bool readRemote(Shell& shell, const std::string& remhost, const std::string& filepath,
                const std::string& /*remport: always 80*/, std::string& remfile, int /*fileNumber*/,
                const FetchLimits& limits) {
    // Cleared first and filled only on success, so every failure leaves remfile empty.
    remfile.clear();
    std::string collected;
    const bool ok = readRemoteTo(
        shell, remhost, filepath,
        [&collected](std::string_view piece) {
            collected.append(piece);
            return true;
        },
        limits);
    if (ok)
        remfile = std::move(collected);
    return ok;
}

} // namespace vt::remote
