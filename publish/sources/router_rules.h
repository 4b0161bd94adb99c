// The home router's protocols as data to data: SSDP answers, the device description, the SOAP
// question for the external address and its answer, the GENA subscription answer and the NOTIFY
// requests a device sends, NAT-PMP address announcements, and the default gateway in the
// kernel's route table. Each function reads only the bytes it is given; the limits say how many
// bytes of a device's answer are ever kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::sources {

// A device description or SOAP answer longer than this is refused.
inline constexpr std::size_t kLanAnswerLimit = 64 * 1024;
// The response headers of a device beyond this are refused.
inline constexpr std::size_t kLanHeaderLimit = 16 * 1024;
// A NOTIFY request (request line, headers and body) longer than this is refused.
inline constexpr std::size_t kEventLimit = 16 * 1024;

// An http:// address on an IPv4 host given as digits (devices on the LAN name themselves so).
struct HttpUrl {
    std::string host; // dotted IPv4
    int port = 80;
    std::string path = "/"; // starts with '/', printable ASCII without spaces
    bool operator==(const HttpUrl&) const = default;
};
// Reads "http://A.B.C.D[:PORT][/PATH]"; none for any other scheme, a host name, user
// information, a bad port or a path with spaces or control characters.
std::optional<HttpUrl> parseHttpUrl(std::string_view text);
// "http://A.B.C.D:PORT/PATH".
std::string urlText(const HttpUrl& url);
// ref against base: an absolute http:// address, an absolute path or a relative one.
std::optional<HttpUrl> resolveUrl(const HttpUrl& base, std::string_view ref);

// The M-SEARCH datagram that asks Internet gateways to answer.
std::string ssdpSearch();
// The description address of an SSDP answer ("HTTP/1.1 200" with a LOCATION header), kept only
// when it is an http:// address on the host that sent the answer: a device describes itself.
std::optional<HttpUrl> ssdpLocation(std::string_view datagram, std::string_view sender);

// The WAN connection service of a gateway's description.
struct IgdService {
    std::string serviceType;       // urn:schemas-upnp-org:service:WANIPConnection:N (or PPP)
    HttpUrl control;               // where SOAP questions go
    std::optional<HttpUrl> events; // where subscriptions go, when the service has events
    bool operator==(const IgdService&) const = default;
};
// The first WANIPConnection service of a description fetched from `from` (else the first
// WANPPPConnection), its addresses resolved against URLBase or `from`. Only addresses on the
// description's own host are kept: none when the control address points elsewhere.
std::optional<IgdService> igdService(std::string_view description, const HttpUrl& from);

// The SOAP body and SOAPAction value of GetExternalIPAddress for a service type.
std::string soapBody(std::string_view serviceType);
std::string soapAction(std::string_view serviceType);
// The text of the first element with this local name (any namespace prefix), trimmed; none
// when there is no such element, it is not closed, or its text is longer than 255 bytes.
std::optional<std::string> elementText(std::string_view xml, std::string_view localName);

// A subscription the device granted: its SID and how long it lasts.
struct Granted {
    std::string sid;
    std::chrono::seconds timeout{0};
};
// Reads a SUBSCRIBE answer's status and headers (one "Name: value" per line). None without
// status 200 or a usable SID; a missing or "infinite" TIMEOUT counts as the time asked for.
std::optional<Granted> subscribeAnswer(long status, std::string_view headers,
                                       std::chrono::seconds asked);

// A NOTIFY request as far as it has arrived.
struct EventRequest {
    enum class State { Incomplete, Bad, Complete };
    State state = State::Incomplete;
    int status = 0; // the reply for a bad request (400, 405, 411, 412, 413)
    std::string path, sid;
    long long seq = -1;     // -1 when the request named none
    std::string_view body;  // within the bytes given
    std::size_t length = 0; // bytes of the request (headers and body) when complete
};
// Reads the bytes of one connection: a complete NOTIFY with NT "upnp:event", NTS
// "upnp:propchange", a SID and a Content-Length (no chunked bodies), all within kEventLimit.
EventRequest parseEventRequest(std::string_view bytes);

// What an event's body says: the external address and the connection status, when named.
struct EventNews {
    std::optional<std::string> address, status;
};
EventNews eventNews(std::string_view body);

// A NAT-PMP address announcement (version 0, opcode 128) or the answer to an address request
// (opcode 128 too): its result code, epoch and address.
struct Announcement {
    std::uint16_t result = 0;
    std::uint32_t epoch = 0;
    std::string address; // dotted
};
std::optional<Announcement> parseAnnouncement(std::string_view datagram);

// Whether a router event calls for a look-up, and how long to let it settle first. An event
// that names a usable address other than the published one says the change is over: a short
// settle. An event that names no address (only the connection status) may be the start of a
// change: the longer settle. An event that names an unusable address (0.0.0.0 while the change
// runs) or the published one cannot lead to a new page: none.
std::optional<std::chrono::milliseconds> eventSettle(const std::optional<std::string>& named,
                                                     bool namesStatus, std::string_view published,
                                                     bool acceptPrivate, bool useIPv6);
inline constexpr std::chrono::milliseconds kFinalSettle{50}, kEventSettle{300};

// The default gateway of the kernel's IPv4 route table (/proc/net/route); "" when none.
std::string defaultGateway(std::string_view procNetRoute);

} // namespace vt::sources
