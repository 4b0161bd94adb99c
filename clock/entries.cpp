/*
 * Parses entries of the NTP or NTS server list into a host and a port, and formats nanosecond
 * measurements as signed milliseconds for the clock display's tooltip. parseServerEntry takes
 * either a bracketed IPv6 form or a plain host, each with an optional ":port" that portOf checks.
 * measurementTip builds its text from millisecondsText.
 */
#include "clock/clock.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace vt::clocksync {
namespace {

std::optional<std::uint16_t> portOf(std::string_view text) {
    // At most five digits keeps the value far below the unsigned limit before the range check. For
    // example, "99999" reads as 99999 and is then refused.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool hostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

} // namespace

std::optional<ServerEntry> parseServerEntry(std::string_view entry, std::uint16_t defaultPort) {
    ServerEntry e{std::string(), defaultPort};
    std::string_view host = entry;
    if (entry.starts_with('[')) {
        const auto close = entry.find(']');
        // close == 1 is "[]", an entry with an empty host.
        if (close == std::string_view::npos || close == 1)
            return std::nullopt;
        host = entry.substr(1, close - 1);
        const std::string_view rest = entry.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':'))
                return std::nullopt;
            const auto port = portOf(rest.substr(1));
            if (!port)
                return std::nullopt;
            e.port = *port;
        }
        // Inside the brackets only hex digits, colons and dots are let through; the address's
        // shape is not checked further.
        for (char c : host)
            if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'))
                return std::nullopt;
    } else {
        // Only the first colon splits. "a:b:c" gives the port text "b:c", which portOf refuses, so
        // an unbracketed IPv6 address fails.
        const auto colon = entry.find(':');
        if (colon != std::string_view::npos) {
            host = entry.substr(0, colon);
            const auto port = portOf(entry.substr(colon + 1));
            if (!port)
                return std::nullopt;
            e.port = *port;
        }
        if (host.empty() || host.size() > 253)
            return std::nullopt;
        for (char c : host)
            if (!hostChar(c))
                return std::nullopt;
    }
    e.host.assign(host);
    return e;
}

std::string millisecondsText(std::int64_t ns) {
    const char sign = ns < 0 ? '-' : '+';
    // Negating ns + 1 before adding 1 keeps the most negative int64 from overflowing. For example,
    // ns = -50000 gives us = 50 and the text "-0.050".
    const std::uint64_t magnitude =
        ns < 0 ? static_cast<std::uint64_t>(-(ns + 1)) + 1 : static_cast<std::uint64_t>(ns);
    // Rounded to the microsecond.
    const std::uint64_t us = (magnitude + 500) / 1000;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%c%llu.%03llu", sign,
                  static_cast<unsigned long long>(us / 1000),
                  static_cast<unsigned long long>(us % 1000));
    return buf;
}

QString measurementTip(std::int64_t offsetNs, std::int64_t delayNs, const std::string& server,
                       bool authenticated, int stratum) {
    // The first arg call fills %1 to %4 and the second fills the stratum. mid(1) drops the round
    // trip's sign character.
    return QStringLiteral("Clock offset %1 ms, round trip %2 ms, from %3 (%4, stratum %5)")
        .arg(QString::fromStdString(millisecondsText(offsetNs)),
             QString::fromStdString(millisecondsText(delayNs)).mid(1),
             QString::fromStdString(server),
             authenticated ? QStringLiteral("NTS, authenticated") : QStringLiteral("NTP"))
        .arg(stratum);
}

} // namespace vt::clocksync
