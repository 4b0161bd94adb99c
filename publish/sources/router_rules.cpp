#include "publish/sources/router_rules.h"

#include "publish/sources/rules.h"

#include <miniupnpc/igd_desc_parse.h>
#include <miniupnpc/miniupnpc.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace vt::sources {
namespace {

// Only ASCII space, tab, CR and LF count as space; other control bytes are kept.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Returns a narrower view of the same text; nothing is copied.
std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// ASCII-only lowering that does not depend on the locale.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

bool startsNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && sameNoCase(s.substr(0, prefix.size()), prefix);
}

// An IPv4 address in its canonical text ("010.1.1.1" and "1.2.3.4x" are not).
bool isDotted(std::string_view host) {
    // A colon is refused first. Then the text must equal what firstAddress extracts from it as
    // IPv4, so trailing characters or another way of writing the address fail.
    return host.find(':') == std::string_view::npos && firstAddress(host, false) == host;
}

// Refuses spaces, control bytes and non-ASCII, so the path can go into a request line unchanged.
bool goodPath(std::string_view path) {
    return !path.empty() && path.front() == '/' &&
           std::all_of(path.begin(), path.end(), [](char c) { return c > ' ' && c < 127; });
}

// Calls f(name, value) for each "Name: value" line of a header block.
template <class F> void eachHeader(std::string_view headers, F f) {
    // Lines end at LF with an optional CR. Lines without a colon, or with an empty name, are
    // skipped, and both name and value are trimmed, so "SID :  uuid:1 " gives ("SID", "uuid:1").
    while (!headers.empty()) {
        const std::size_t end = headers.find('\n');
        std::string_view line = headers.substr(0, end);
        headers = end == std::string_view::npos ? std::string_view{} : headers.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            continue;
        f(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
}

// A whole number of at most 18 digits.
std::optional<long long> number(std::string_view s) {
    // 18 digits stay below the long long maximum, so the sum cannot overflow; signs, spaces and an
    // empty string are refused.
    if (s.empty() || s.size() > 18 ||
        !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long long v = 0;
    for (char c : s)
        v = v * 10 + (c - '0');
    return v;
}

// Up to eight hex digits.
std::optional<std::uint32_t> hex32(std::string_view s) {
    // Eight hex digits fill exactly 32 bits, so the shift below never drops a set bit.
    if (s.empty() || s.size() > 8)
        return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        const char l = lower(c);
        const int d = l >= '0' && l <= '9' ? l - '0' : l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
        if (d < 0)
            return std::nullopt;
        v = v << 4 | static_cast<std::uint32_t>(d);
    }
    return v;
}

} // namespace

std::optional<HttpUrl> parseHttpUrl(std::string_view text) {
    if (!startsNoCase(text, "http://"))
        return std::nullopt;
    text.remove_prefix(7);
    const std::size_t slash = text.find('/');
    std::string_view authority = text.substr(0, slash);
    HttpUrl url;
    // A URL with no path gets "/"; a query, if any, stays part of the path.
    url.path = slash == std::string_view::npos ? "/" : std::string(text.substr(slash));
    // Userinfo in the authority is refused outright.
    if (authority.find('@') != std::string_view::npos)
        return std::nullopt;
    // The first colon splits off the port, so a host holding a colon cannot pass. Without a port,
    // url.port keeps the HttpUrl default.
    if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        const auto port = number(authority.substr(colon + 1));
        if (!port || *port < 1 || *port > 65535)
            return std::nullopt;
        url.port = static_cast<int>(*port);
        authority = authority.substr(0, colon);
    }
    if (!isDotted(authority) || !goodPath(url.path))
        return std::nullopt;
    // Reached only with a dotted host and a path of visible ASCII starting with '/'.
    url.host = std::string(authority);
    return url;
}

std::string urlText(const HttpUrl& url) {
    return "http://" + url.host + ":" + std::to_string(url.port) + url.path;
}

std::optional<HttpUrl> resolveUrl(const HttpUrl& base, std::string_view ref) {
    ref = trim(ref);
    if (ref.empty())
        return std::nullopt;
    // An absolute reference is parsed afresh and may name another host, so callers compare hosts
    // themselves, as igdService does.
    if (startsNoCase(ref, "http://"))
        return parseHttpUrl(ref);
    if (ref.find("://") != std::string_view::npos)
        return std::nullopt;
    HttpUrl out = base;
    if (ref.front() == '/')
        out.path = std::string(ref);
    else
        out.path = base.path.substr(0, base.path.rfind('/') + 1) + std::string(ref);
    if (!goodPath(out.path))
        return std::nullopt;
    return out;
}

// A multicast M-SEARCH for an Internet Gateway Device; MX: 1 asks devices to reply within one
// second.
std::string ssdpSearch() {
    return "M-SEARCH * HTTP/1.1\r\n"
           "HOST: 239.255.255.250:1900\r\n"
           "MAN: \"ssdp:discover\"\r\n"
           "MX: 1\r\n"
           "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
           "\r\n";
}

std::optional<HttpUrl> ssdpLocation(std::string_view datagram, std::string_view sender) {
    const std::size_t lineEnd = datagram.find('\n');
    if (lineEnd == std::string_view::npos)
        return std::nullopt;
    const std::string_view status = trim(datagram.substr(0, lineEnd));
    // Index 8 onward must read " 200", so "HTTP/1.1 200 OK" passes and "HTTP/1.1 404 Not Found"
    // does not.
    if (!startsNoCase(status, "HTTP/1.") || status.size() < 12 || status.substr(8, 4) != " 200")
        return std::nullopt;
    std::optional<HttpUrl> location;
    eachHeader(datagram.substr(lineEnd + 1), [&](std::string_view name, std::string_view value) {
        // Only the first LOCATION header is read; a later one is ignored even when the first fails
        // to parse.
        if (!location && sameNoCase(name, "LOCATION"))
            location = parseHttpUrl(value);
    });
    // The location must name the host the datagram came from, so a reply cannot point the search
    // at a different host.
    if (!location || location->host != sender)
        return std::nullopt;
    return location;
}

std::optional<IgdService> igdService(std::string_view description, const HttpUrl& from) {
    // Descriptions larger than the LAN answer limit are refused before the length is cast to int
    // for the parser.
    if (description.size() > kLanAnswerLimit)
        return std::nullopt;
    IGDdatas data{};
    // Fills data from the description; its fields are empty strings where the description had
    // nothing.
    parserootdesc(description.data(), static_cast<int>(description.size()), &data);
    const auto isIp = [](const IGDdatas_service& s) {
        return std::strstr(s.servicetype, ":service:WANIPConnection:") != nullptr;
    };
    const IGDdatas_service* chosen = nullptr;
    // A WANIPConnection service is preferred in either of the two service slots the parser fills;
    // failing that, the first service of any type is used.
    if (data.first.servicetype[0] && isIp(data.first))
        chosen = &data.first;
    else if (data.second.servicetype[0] && isIp(data.second))
        chosen = &data.second;
    else if (data.first.servicetype[0])
        chosen = &data.first;
    if (!chosen || !chosen->controlurl[0])
        return std::nullopt;
    HttpUrl base = from;
    // A URLBase on another host, or one that does not parse, fails the whole description.
    if (data.urlbase[0]) {
        if (auto b = parseHttpUrl(data.urlbase); b && b->host == from.host)
            base = *b;
        else
            return std::nullopt; // a base elsewhere sends every question elsewhere
    }
    IgdService out;
    out.serviceType = chosen->servicetype;
    const auto control = resolveUrl(base, chosen->controlurl);
    // The control URL must stay on the describing host. An event URL elsewhere is only dropped,
    // leaving events empty.
    if (!control || control->host != from.host)
        return std::nullopt;
    out.control = *control;
    if (chosen->eventsuburl[0])
        if (auto events = resolveUrl(base, chosen->eventsuburl);
            events && events->host == from.host)
            out.events = *events;
    return out;
}

std::string soapBody(std::string_view serviceType) {
    return "<?xml version=\"1.0\"?>\r\n"
           "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
           "<s:Body><u:GetExternalIPAddress xmlns:u=\"" +
           std::string(serviceType) + "\"></u:GetExternalIPAddress></s:Body></s:Envelope>\r\n";
}

std::string soapAction(std::string_view serviceType) {
    // The SOAPACTION header value, quoted; e.g. type T gives "\"T#GetExternalIPAddress\"".
    return "\"" + std::string(serviceType) + "#GetExternalIPAddress\"";
}

// Scans the tags in order and returns the trimmed text of the first start tag whose local name
// matches. Comments, end tags, processing instructions, declarations and empty-element tags are
// skipped. An unclosed comment or tag, a nested element or text over 255 characters gives nothing.
std::optional<std::string> elementText(std::string_view xml, std::string_view localName) {
    std::size_t i = 0;
    while ((i = xml.find('<', i)) != std::string_view::npos) {
        if (xml.substr(i, 4) == "<!--") {
            const std::size_t end = xml.find("-->", i + 4);
            if (end == std::string_view::npos)
                return std::nullopt;
            i = end + 3;
            continue;
        }
        const std::size_t close = xml.find('>', i);
        if (close == std::string_view::npos)
            return std::nullopt;
        const std::string_view tag = xml.substr(i + 1, close - i - 1);
        i = close + 1;
        if (tag.empty() || tag.front() == '/' || tag.front() == '?' || tag.front() == '!' ||
            tag.back() == '/')
            continue;
        // The name ends at the first whitespace and any prefix is dropped; e.g.
        // "u:ExternalIPAddress xmlns:u=..." gives "ExternalIPAddress".
        std::string_view name = tag.substr(0, std::min(tag.size(), tag.find_first_of(" \t\r\n")));
        if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos)
            name.remove_prefix(colon + 1);
        if (name != localName)
            continue;
        const std::size_t end = xml.find('<', i);
        // The text must run straight to an end tag, so an element holding child elements yields
        // nothing.
        if (end == std::string_view::npos || xml.substr(end, 2) != "</")
            return std::nullopt;
        const std::string_view text = trim(xml.substr(i, end - i));
        if (text.size() > 255)
            return std::nullopt;
        return std::string(text);
    }
    return std::nullopt;
}

std::optional<Granted> subscribeAnswer(long status, std::string_view headers,
                                       std::chrono::seconds asked) {
    // Only status 200 can carry a grant.
    if (status != 200)
        return std::nullopt;
    Granted g;
    // The asked timeout stands unless TIMEOUT reads "Second-N" with N > 0. N is capped at seven
    // days, so "Second-999999" gives 604800 s, and "Second-infinite" keeps the asked value.
    g.timeout = asked;
    bool timeoutSeen = false;
    eachHeader(headers, [&](std::string_view name, std::string_view value) {
        // The first SID header and the first TIMEOUT header win; later ones are ignored.
        if (sameNoCase(name, "SID") && g.sid.empty())
            g.sid = std::string(value);
        else if (sameNoCase(name, "TIMEOUT") && !timeoutSeen) {
            timeoutSeen = true;
            if (startsNoCase(value, "Second-"))
                if (auto n = number(value.substr(7)); n && *n > 0)
                    g.timeout = std::chrono::seconds(std::min<long long>(*n, 7 * 86400));
        }
    });
    // The SID must be 1 to 128 visible ASCII characters, since renew and unsubscribe send it back
    // as a header line.
    const bool sidOk =
        !g.sid.empty() && g.sid.size() <= 128 &&
        std::all_of(g.sid.begin(), g.sid.end(), [](char c) { return c > ' ' && c < 127; });
    if (!sidOk)
        return std::nullopt;
    return g;
}

// Parses a GENA NOTIFY from the bytes received so far. It returns the default state while more
// bytes are needed, Bad with the HTTP status to answer, or Complete with path, SID, SEQ, body and
// r.length, the number of bytes the request used.
EventRequest parseEventRequest(std::string_view bytes) {
    EventRequest r;
    const auto bad = [&r](int status) {
        r.state = EventRequest::State::Bad;
        r.status = status;
        return r;
    };
    const std::size_t headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string_view::npos)
        return bytes.size() >= kEventLimit ? bad(413) : r;
    if (headEnd + 4 > kEventLimit)
        return bad(413);
    const std::string_view head = bytes.substr(0, headEnd);
    const std::size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    // "NOTIFY /path HTTP/1.1"
    const std::size_t sp1 = requestLine.find(' ');
    // E.g. "NOTIFY /ev HTTP/1.1" splits at its two spaces into method, path and version; a missing
    // second space is a 400.
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || !startsNoCase(requestLine.substr(sp2 + 1), "HTTP/1."))
        return bad(400);
    // The method is matched case-sensitively, while the version prefix is matched without regard
    // to case.
    if (requestLine.substr(0, sp1) != "NOTIFY")
        return bad(405);
    const std::string_view path = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    if (!goodPath(path))
        return bad(400);
    std::optional<std::string_view> nt, nts, sid, seq, length;
    bool chunked = false, twice = false;
    // Any repeated header among these makes the request bad, which keeps two Content-Length values
    // from disagreeing.
    const auto once = [&twice](std::optional<std::string_view>& slot, std::string_view value) {
        if (slot)
            twice = true;
        slot = value;
    };
    eachHeader(lineEnd == std::string_view::npos ? std::string_view{} : head.substr(lineEnd + 2),
               [&](std::string_view name, std::string_view value) {
                   if (sameNoCase(name, "NT"))
                       once(nt, value);
                   else if (sameNoCase(name, "NTS"))
                       once(nts, value);
                   else if (sameNoCase(name, "SID"))
                       once(sid, value);
                   else if (sameNoCase(name, "SEQ"))
                       once(seq, value);
                   else if (sameNoCase(name, "Content-Length"))
                       once(length, value);
                   else if (sameNoCase(name, "Transfer-Encoding"))
                       chunked = true;
               });
    if (twice)
        return bad(400);
    // Only Content-Length bodies are read, so any Transfer-Encoding, or no length at all, is
    // answered 411.
    if (chunked || !length)
        return bad(411);
    const auto size = number(*length);
    if (!size)
        return bad(400);
    // Head and body together must fit in kEventLimit; e.g. a head ending at headEnd 296 uses 300
    // bytes and leaves kEventLimit - 300 for the body.
    if (*size > static_cast<long long>(kEventLimit - (headEnd + 4)))
        return bad(413);
    if (!nt || !nts)
        return bad(400);
    // 412 for a request that is well formed but is not a property-change event carrying a SID.
    if (*nt != "upnp:event" || *nts != "upnp:propchange" || !sid || sid->empty())
        return bad(412);
    const std::size_t total = headEnd + 4 + static_cast<std::size_t>(*size);
    // Checked last, so a request already known to be bad is refused before its body arrives.
    if (bytes.size() < total)
        return r; // the body is still coming
    r.state = EventRequest::State::Complete;
    r.path = std::string(path);
    r.sid = std::string(*sid);
    // An unreadable SEQ leaves r.seq at its default instead of refusing the request.
    if (seq)
        if (auto n = number(*seq))
            r.seq = *n;
    // Bytes past total belong to whatever follows and are not part of this request.
    r.body = bytes.substr(headEnd + 4, static_cast<std::size_t>(*size));
    r.length = total;
    return r;
}

EventNews eventNews(std::string_view body) {
    // Each element is looked up on its own; either may be absent.
    return {elementText(body, "ExternalIPAddress"), elementText(body, "ConnectionStatus")};
}

std::optional<Announcement> parseAnnouncement(std::string_view datagram) {
    // Needs at least 12 bytes and fixed values in the first two; bytes past the twelfth are
    // ignored.
    if (datagram.size() < 12 || datagram[0] != 0 || static_cast<unsigned char>(datagram[1]) != 128)
        return std::nullopt;
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(datagram[i]));
    };
    Announcement a;
    // Big-endian fields: bytes 2 to 3 are the result, 4 to 7 the epoch, and 8 to 11 the IPv4
    // address in dotted order.
    a.result = static_cast<std::uint16_t>(byte(2) << 8 | byte(3));
    a.epoch = byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7);
    a.address = std::to_string(byte(8)) + "." + std::to_string(byte(9)) + "." +
                std::to_string(byte(10)) + "." + std::to_string(byte(11));
    return a;
}

std::optional<std::chrono::milliseconds> eventSettle(const std::optional<std::string>& named,
                                                     bool namesStatus, std::string_view published,
                                                     bool acceptPrivate, bool useIPv6) {
    // With no address, the event matters only when it names a connection status, which gives
    // kEventSettle. A named address gives kFinalSettle only when it is usable and differs from the
    // published one; otherwise nothing.
    if (!named)
        return namesStatus ? std::optional(kEventSettle) : std::nullopt;
    if (*named == published || !usable(*named, acceptPrivate, useIPv6))
        return std::nullopt;
    return kFinalSettle;
}

// Returns the gateway of the first line that is a default route marked up and through a gateway;
// "" when no line qualifies.
std::string defaultGateway(std::string_view procNetRoute) {
    // "Iface Destination Gateway Flags RefCnt Use Metric Mask ...", numbers in hex, the
    // addresses in the kernel's (little-endian) byte order.
    bool header = true;
    while (!procNetRoute.empty()) {
        const std::size_t end = procNetRoute.find('\n');
        std::string_view line = procNetRoute.substr(0, end);
        procNetRoute =
            end == std::string_view::npos ? std::string_view{} : procNetRoute.substr(end + 1);
        // The first line is the column header.
        if (header) {
            header = false;
            continue;
        }
        std::string_view field[8];
        int n = 0;
        while (n < 8) {
            line = trim(line);
            if (line.empty())
                break;
            const std::size_t cut = line.find_first_of(" \t");
            field[n++] = line.substr(0, cut);
            line = cut == std::string_view::npos ? std::string_view{} : line.substr(cut);
        }
        // Only the default route qualifies: destination and mask both 00000000, with at least
        // eight columns present.
        if (n < 8 || field[1] != "00000000" || field[7] != "00000000")
            continue;
        const auto gw = hex32(field[2]);
        const auto flags = hex32(field[3]);
        // A zero gateway or a field that is not hex also skips the line.
        if (!gw || !flags || (*flags & 0x3) != 0x3 || *gw == 0) // RTF_UP | RTF_GATEWAY
            continue;
        // The kernel prints the address's 32 bits as they lie in memory (network order) read
        // as a host number: stored back as such, they are the address again.
        in_addr a{};
        a.s_addr = *gw;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, text, sizeof text);
        return text;
    }
    return {};
}

} // namespace vt::sources
