/*
 * Turns address text into a Kind by parsing it with inet_pton and matching the result against
 * fixed IPv4 ranges or IPv6 prefix tests; usable() then judges that Kind against the settings.
 * firstAddress() scans a fetched body for the first run of characters that parses as an address
 * and returns it in canonical form. Source values map to config keys and captions here, and
 * readSettings/writeSettings move Settings to and from the "address" section, dropping unknown
 * keys and raising poll periods that are too short.
 */
#include "publish/sources/rules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace vt::sources {
namespace {

// net is the range's first address as a host-order number; bits is the prefix length compared by
// classify4.
struct Range4 {
    std::uint32_t net;
    int bits;
    Kind kind;
};

// Packs the octets most significant first: ip4(192, 168, 1, 2) is 0xC0A80102.
constexpr std::uint32_t ip4(int a, int b, int c, int d) {
    return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) |
           std::uint32_t(d);
}

// Most specific first is not needed: the ranges do not overlap.
constexpr Range4 kRanges4[] = {
    {ip4(0, 0, 0, 0), 8, Kind::Unspecified},         {ip4(127, 0, 0, 0), 8, Kind::Loopback},
    {ip4(169, 254, 0, 0), 16, Kind::LinkLocal},      {ip4(10, 0, 0, 0), 8, Kind::Private},
    {ip4(172, 16, 0, 0), 12, Kind::Private},         {ip4(192, 168, 0, 0), 16, Kind::Private},
    {ip4(100, 64, 0, 0), 10, Kind::Shared},          {ip4(192, 0, 2, 0), 24, Kind::Documentation},
    {ip4(198, 51, 100, 0), 24, Kind::Documentation}, {ip4(203, 0, 113, 0), 24, Kind::Documentation},
    {ip4(224, 0, 0, 0), 4, Kind::Multicast},         {ip4(240, 0, 0, 0), 4, Kind::Reserved},
};

Kind classify4(std::uint32_t a) {
    for (const Range4& r : kRanges4)
        if ((a >> (32 - r.bits)) == (r.net >> (32 - r.bits)))
            return r.kind;
    return Kind::Public;
}

// Unspecified and loopback are tested first because both also start with zero bytes, like the
// IPv4-mapped form.
Kind classify6(const std::array<unsigned char, 16>& b) {
    static const unsigned char zero[16] = {};
    if (std::memcmp(b.data(), zero, 16) == 0)
        return Kind::Unspecified;
    if (std::memcmp(b.data(), zero, 15) == 0 && b[15] == 1)
        return Kind::Loopback;
    // ::ffff:a.b.c.d is an IPv4 address in IPv6 dress.
    if (std::memcmp(b.data(), zero, 10) == 0 && b[10] == 0xff && b[11] == 0xff)
        return classify4(ip4(b[12], b[13], b[14], b[15]));
    if (b[0] == 0xff)
        return Kind::Multicast;
    // fe80::/10: the first byte and the top two bits of the second.
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80)
        return Kind::LinkLocal;
    // fc00::/7: masking the last bit accepts both fc and fd.
    if ((b[0] & 0xfe) == 0xfc)
        return Kind::UniqueLocal;
    // 2001:db8::/32, the IPv6 documentation prefix.
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8)
        return Kind::Documentation;
    // Global unicast is 2000::/3; the rest is not handed out.
    return (b[0] & 0xe0) == 0x20 ? Kind::Public : Kind::Reserved;
}

bool parse4(std::string_view text, std::uint32_t& out) {
    if (text.empty() || text.size() > 15)
        return false;
    char buf[16];
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = 0;
    in_addr a{};
    if (inet_pton(AF_INET, buf, &a) != 1)
        return false;
    out = ntohl(a.s_addr);
    return true;
}

// 45 characters is the longest IPv6 text, such as a full mapped form with a dotted tail.
bool parse6(std::string_view text, std::array<unsigned char, 16>& out) {
    if (text.empty() || text.size() > 45)
        return false;
    char buf[64];
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = 0;
    return inet_pton(AF_INET6, buf, out.data()) == 1;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

bool isIPv6(std::string_view address) {
    std::array<unsigned char, 16> b{};
    return parse6(address, b);
}

Kind classify(std::string_view address) {
    std::uint32_t a4 = 0;
    if (parse4(address, a4))
        return classify4(a4);
    std::array<unsigned char, 16> b{};
    if (parse6(address, b))
        return classify6(b);
    return Kind::Invalid;
}

std::string kindText(Kind kind) {
    switch (kind) {
    case Kind::Invalid:
        return "not an address";
    case Kind::Public:
        return "a public address";
    case Kind::Unspecified:
        return "an unspecified address";
    case Kind::Loopback:
        return "a loopback address";
    case Kind::LinkLocal:
        return "a link-local address";
    case Kind::Private:
        return "a private address";
    case Kind::UniqueLocal:
        return "a unique local address";
    case Kind::Shared:
        return "a shared (carrier-grade NAT) address";
    case Kind::Documentation:
        return "a documentation address";
    case Kind::Multicast:
        return "a multicast address";
    case Kind::Reserved:
        return "a reserved address";
    }
    return "not an address";
}

bool usable(std::string_view address, bool acceptPrivate, bool allowIPv6, std::string* why) {
    const Kind kind = classify(address);
    const auto refuse = [&](const std::string& text) {
        if (why)
            *why = std::string(address) + " is " + text;
        return false;
    };
    if (kind == Kind::Invalid)
        return refuse(kindText(kind));
    if (!allowIPv6 && address.find(':') != std::string_view::npos)
        return refuse("an IPv6 address and IPv6 is not in use");
    switch (kind) {
    case Kind::Public:
        return true;
    case Kind::Private:
    case Kind::UniqueLocal:
    case Kind::Shared:
    case Kind::Documentation:
        return acceptPrivate ? true : refuse(kindText(kind));
    default:
        return refuse(kindText(kind));
    }
}

// Only the first kEchoBodyLimit bytes are scanned, so an address beyond them is never found.
std::optional<std::string> firstAddress(std::string_view body, bool ipv6) {
    body = body.substr(0, std::min(body.size(), kEchoBodyLimit));
    // Candidates are the longest runs of address characters; the first that reads as an
    // address wins (an IPv6 run holds hex digits, colons and a trailing dotted part).
    std::size_t i = 0;
    while (i < body.size()) {
        const char c = body[i];
        // A run can start only on a hex digit or a colon, so a leading dot is skipped rather than
        // made part of the run.
        if (!isHex(c) && c != ':') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < body.size() && (isHex(body[j]) || body[j] == ':' || body[j] == '.'))
            ++j;
        std::string_view run = body.substr(i, j - i);
        // A run glued to a letter or digit on its left belongs to a word ("abc1.2.3.4").
        const bool glued = i > 0 && std::isalnum(static_cast<unsigned char>(body[i - 1]));
        while (!run.empty() && (run.back() == '.' || run.back() == ':') &&
               !(run.size() >= 2 && run.substr(run.size() - 2) == "::"))
            run.remove_suffix(1);
        if (!glued) {
            std::uint32_t a4 = 0;
            std::array<unsigned char, 16> b{};
            // Each branch prints the address again with inet_ntop, so the result is canonical:
            // "2001:DB8:0:0::1" comes back as "2001:db8::1".
            if (run.find(':') == std::string_view::npos) {
                if (parse4(run, a4)) {
                    in_addr a{htonl(a4)};
                    char out[INET_ADDRSTRLEN];
                    inet_ntop(AF_INET, &a, out, sizeof out);
                    return std::string(out);
                }
            } else if (ipv6 && parse6(run, b)) {
                char out[INET6_ADDRSTRLEN];
                inet_ntop(AF_INET6, b.data(), out, sizeof out);
                return std::string(out);
            } else if (const auto colon = run.find(':');
                       colon != std::string_view::npos && parse4(run.substr(0, colon), a4)) {
                in_addr a{htonl(a4)}; // "203.0.113.5:80": an address and a port
                char out[INET_ADDRSTRLEN];
                inet_ntop(AF_INET, &a, out, sizeof out);
                return std::string(out);
            }
        }
        // A rejected or glued run is skipped whole, so no shorter address is taken from inside it.
        i = j;
    }
    return std::nullopt;
}

// Brackets IPv6 text so it can stand as a URL host: "2001:db8::1" becomes "[2001:db8::1]".
// Anything else is returned unchanged.
std::string linkHost(std::string_view address) {
    if (address.find(':') != std::string_view::npos && isIPv6(address))
        return "[" + std::string(address) + "]";
    return std::string(address);
}

// The return after the switch covers values outside the enumerators and falls back to "name".
std::string sourceKey(Source source) {
    switch (source) {
    case Source::Name:
        return "name";
    case Source::Interfaces:
        return "interfaces";
    case Source::Router:
        return "router";
    case Source::Echo:
        return "echo";
    }
    return "name";
}

// A key that matches no source gives none rather than a default.
std::optional<Source> sourceFromKey(std::string_view key) {
    for (Source s : kAllSources)
        if (sourceKey(s) == key)
            return s;
    return std::nullopt;
}

std::string sourceCaption(Source source) {
    switch (source) {
    case Source::Name:
        return "This computer's name";
    case Source::Interfaces:
        return "This computer's network interfaces";
    case Source::Router:
        return "My router";
    case Source::Echo:
        return "A web address that echoes my address";
    }
    return {};
}

bool Settings::isEnabled(Source s) const {
    return std::find(enabled.begin(), enabled.end(), s) != enabled.end();
}

// Keeps order's sequence. An enabled source that order does not list is left out.
std::vector<Source> Settings::tried() const {
    std::vector<Source> out;
    for (Source s : order)
        if (isEnabled(s))
            out.push_back(s);
    return out;
}

namespace {
const char kSection[] = "address";

// Unknown keys are dropped, and of duplicates the first one stands: "router,echo,router" gives
// router, echo.
std::vector<Source> sourcesOf(const std::vector<std::string>& keys) {
    std::vector<Source> out;
    for (const std::string& k : keys)
        if (auto s = sourceFromKey(k); s && std::find(out.begin(), out.end(), *s) == out.end())
            out.push_back(*s);
    return out;
}
} // namespace

Settings readSettings(const conf::Settings& conf) {
    Settings s;
    // Configured sources come first and the rest follow in kAllSources order, so "echo" alone
    // still yields a full order. When no key is valid, the default order stays.
    if (auto order = sourcesOf(conf.getList(kSection, "order")); !order.empty()) {
        for (Source all : kAllSources)
            if (std::find(order.begin(), order.end(), all) == order.end())
                order.push_back(all);
        s.order = order;
    }
    // An empty or wholly unknown "sources" list leaves the default enabled set.
    if (!conf.get(kSection, "sources").empty()) {
        auto enabled = sourcesOf(conf.getList(kSection, "sources"));
        if (!enabled.empty())
            s.enabled = enabled;
    }
    s.echoUrl = conf.get(kSection, "echo_url");
    s.echoCaFile = conf.get(kSection, "echo_ca_file");
    s.useIPv6 = conf.getBool(kSection, "use_ipv6", false);
    s.acceptPrivate = conf.getBool(kSection, "accept_private", false);
    s.reactToChanges = conf.getBool(kSection, "react_to_changes", true);
    s.routerBound =
        std::chrono::milliseconds(conf.getInt(kSection, "router_ms", 2000, 1000, 10000));
    s.echoBound = std::chrono::milliseconds(conf.getInt(kSection, "echo_ms", 5000, 500, 30000));
    s.routerEvents = conf.getBool(kSection, "router_events", true);
    s.routerPoll = std::chrono::seconds(conf.getInt(kSection, "router_poll_s", 15, 0, 86400));
    // A nonzero router poll below 5 s is raised to 5 s, while 0 is kept as is. The echo poll below
    // is treated the same way with 300 s.
    if (s.routerPoll.count() > 0 && s.routerPoll.count() < 5)
        s.routerPoll = std::chrono::seconds(5);
    // Public echo services must not be hammered: at least every 5 minutes.
    s.echoPoll = std::chrono::seconds(conf.getInt(kSection, "echo_poll_s", 0, 0, 7 * 86400));
    if (s.echoPoll.count() > 0 && s.echoPoll.count() < 300)
        s.echoPoll = std::chrono::seconds(300);
    s.routerSubscribe =
        std::chrono::seconds(conf.getInt(kSection, "router_subscribe_s", 1800, 4, 86400));
    return s;
}

void writeSettings(const Settings& s, conf::Settings& conf) {
    std::vector<std::string> order, enabled;
    for (Source x : s.order)
        order.push_back(sourceKey(x));
    for (Source x : s.tried())
        enabled.push_back(sourceKey(x));
    conf.setList(kSection, "order", order);
    // An empty list is written as "name", because readSettings would read an empty list back as
    // the default set.
    conf.setList(kSection, "sources", enabled.empty() ? std::vector<std::string>{"name"} : enabled);
    conf.set(kSection, "echo_url", s.echoUrl);
    // Left unwritten when empty, so no empty entry is stored.
    if (!s.echoCaFile.empty())
        conf.set(kSection, "echo_ca_file", s.echoCaFile);
    conf.setBool(kSection, "use_ipv6", s.useIPv6);
    conf.setBool(kSection, "accept_private", s.acceptPrivate);
    conf.setBool(kSection, "react_to_changes", s.reactToChanges);
    conf.setInt(kSection, "router_ms", s.routerBound.count());
    conf.setInt(kSection, "echo_ms", s.echoBound.count());
    conf.setBool(kSection, "router_events", s.routerEvents);
    conf.setInt(kSection, "router_poll_s", s.routerPoll.count());
    conf.setInt(kSection, "echo_poll_s", s.echoPoll.count());
    conf.setInt(kSection, "router_subscribe_s", s.routerSubscribe.count());
}

std::string reasonLine(const std::vector<Outcome>& tried) {
    std::string out;
    for (const Outcome& o : tried) {
        if (!out.empty())
            out += "; ";
        out += sourceKey(o.source) + ": " + (o.address.empty() ? o.reason : o.address);
    }
    return out;
}

} // namespace vt::sources
