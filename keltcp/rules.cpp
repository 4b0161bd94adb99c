/*
 * Turns raw text and socket results into the control's values: library text is cut to size,
 * leading numbers are read without overflow, each POP3 reply is turned into the next dialogue
 * step, and errno and h_errno values are mapped to the control's error numbers. popTurn keeps no
 * state of its own. The caller stores the returned step and reply and passes them back with the
 * next piece of data, so a reply split over several reads is joined before it is judged.
 */
#include "keltcp/rules.h"

#include <cerrno>
#include <netdb.h>

namespace vt::keltcp {

std::string cutHostText(std::string_view raw) {
    // The NUL cut comes first and the length cut second, so "abc\0def" gives "abc" and a 200-byte
    // text without a NUL gives its first 123 bytes.
    auto nul = raw.find('\0');
    if (nul != std::string_view::npos)
        raw = raw.substr(0, nul);
    return std::string(raw.substr(0, 123));
}

std::int64_t leadingNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    // A sign with no digits after it, as in "-x", still reads as 0.
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    std::int64_t v = 0;
    // Digits past the point where v reaches 2^40 are still read but no longer added, so the value
    // never overflows. " -42x" gives -42.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (v < (std::int64_t{1} << 40))
            v = v * 10 + (text[i] - '0');
    return negative ? -v : v;
}

bool isPositiveReply(std::string_view text) {
    return text.size() >= 3 && text.starts_with("+OK");
}

PopTurn popTurn(int step, std::string_view replySoFar, std::string_view data, int bytes,
                std::string_view user, std::string_view password) {
    PopTurn t{PopAction::None, step, std::string(data), bytes, {}, 0};
    // Only a negative step means an earlier piece is pending. For a step of 0 or more, replySoFar
    // is ignored and the reply is just this piece.
    if (step < 0) {
        t.bytes = bytes + static_cast<int>(replySoFar.size());
        t.reply = std::string(replySoFar) + std::string(data);
    }
    // A reply counts as complete only when its last byte is a line feed.
    const bool complete = !t.reply.empty() && t.reply.back() == '\n';
    if (!isPositiveReply(t.reply)) {
        // A short first piece such as "+O" can still become "+OK": wait for the rest.
        if (!complete && t.reply.size() < 3 && std::string_view("+OK").starts_with(t.reply)) {
            t.action = PopAction::Wait;
            // The step is stored negated while waiting, so the next call knows to prepend the
            // stored text. A step that is already negative is kept as it is.
            t.step = step < 0 ? step : -step;
            return t;
        }
        t.action = PopAction::Fail;
        t.command = "QUIT";
        return t;
    }
    // This cap applies only to a reply that has begun with "+OK" and has no line end yet.
    if (!complete && t.reply.size() > kMaxPopReply) {
        t.action = PopAction::Fail;
        t.command = "QUIT";
        return t;
    }
    if (!complete) {
        t.action = PopAction::Wait;
        t.step = step < 0 ? step : -step;
        return t;
    }
    // The step advances once for each complete positive reply: the greeting at 1 moves to 2
    // (USER), 2 to 3 (PASS), 3 to 4 (STAT), and the STAT answer moves to 5. Step 99 stays 99.
    int s = step < 0 ? -step : step;
    if (s != 99)
        ++s;
    t.step = s;
    switch (s) {
    case 2:
        t.action = PopAction::Send;
        t.command = "USER " + std::string(user) + "\r\n";
        break;
    case 3:
        t.action = PopAction::Send;
        t.command = "PASS " + std::string(password) + "\r\n";
        break;
    case 4:
        t.action = PopAction::Send;
        t.command = "STAT\r\n";
        break;
    case 5: {
        // Worked case: "+OK 3 1200\r\n" leaves rest "3 1200\r\n". The blank is at 1, so "3 " is
        // read and messages is 3. An all-blank rest is erased entirely.
        std::string rest = t.reply.size() > 4 ? t.reply.substr(4) : std::string();
        rest.erase(0, rest.find_first_not_of(' ') == std::string::npos
                          ? rest.size()
                          : rest.find_first_not_of(' '));
        t.reply = rest;
        const auto blank = rest.find(' ');
        t.messages = static_cast<int>(
            leadingNumber(blank == std::string::npos ? rest : rest.substr(0, blank + 1)));
        t.step = 99;
        t.action = PopAction::Count;
        t.command = "QUIT\r\n";
        break;
    }
    default:
        // Any other step, such as 0 advanced to 1, also does nothing.
        t.action = PopAction::None; // 99: the answer to QUIT
        break;
    }
    return t;
}

// Zero stays 0, so a result of 0 always means no error.
int wsaFromErrno(int err) {
    switch (err) {
    case 0:
        return 0;
    case EINTR:
        return 10004;
    case EBADF:
        return 10009;
    case EACCES:
    case EPERM:
        return 10013;
    case EFAULT:
        return 10014;
    case EINVAL:
        return 10022;
    case EMFILE:
    case ENFILE:
        return 10024;
    case EWOULDBLOCK:
        return 10035;
    case EINPROGRESS:
        return 10036;
    case EALREADY:
        return 10037;
    case ENOTSOCK:
        return 10038;
    case EDESTADDRREQ:
        return 10039;
    case EMSGSIZE:
        return 10040;
    case EPROTOTYPE:
        return 10041;
    case ENOPROTOOPT:
        return 10042;
    case EPROTONOSUPPORT:
        return 10043;
    case EOPNOTSUPP:
        return 10045;
    case EAFNOSUPPORT:
        return 10047;
    case EADDRINUSE:
        return 10048;
    case EADDRNOTAVAIL:
        return 10049;
    case ENETDOWN:
        return 10050;
    case ENETUNREACH:
        return 10051;
    case ENETRESET:
        return 10052;
    case ECONNABORTED:
    case EPIPE:
        return 10053;
    case ECONNRESET:
        return 10054;
    case ENOBUFS:
    case ENOMEM:
        return 10055;
    case EISCONN:
        return 10056;
    case ENOTCONN:
        return 10057;
    case ESHUTDOWN:
        return 10058;
    case ETIMEDOUT:
        return 10060;
    case ECONNREFUSED:
        return 10061;
    case EHOSTDOWN:
        return 10064;
    case EHOSTUNREACH:
        return 10065;
    default:
        // An unlisted errno from 1 to 999 is added to 10000. Any other value, such as 2000 or a
        // negative one, gives 10000.
        return 10000 + (err > 0 && err < 1000 ? err : 0);
    }
}

int wsaFromHostError(int herr) {
    switch (herr) {
    case HOST_NOT_FOUND:
        return 11001;
    case TRY_AGAIN:
        return 11002;
    case NO_RECOVERY:
        return 11003;
    case NO_DATA:
        return 11004;
    default:
        // An unknown resolver code is reported like HOST_NOT_FOUND.
        return 11001;
    }
}

} // namespace vt::keltcp
