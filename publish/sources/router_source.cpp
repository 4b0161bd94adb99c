// The router source: UPnP IGD (an SSDP search of our own, the descriptions and the SOAP question

#include "outside/fd.h"
// over the bounded LAN client), then NAT-PMP, the whole look-up within the router bound. The
// gateway found is kept and asked directly next time; it is searched for again only when it
// stops answering.
#include "publish/sources/lan_http.h"
#include "publish/sources/router.h"
#include "publish/sources/sources.h"

#include <natpmp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vt::sources {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Devices beyond this many answering the search are not asked for their descriptions.
constexpr std::size_t kMaxDevices = 8;

struct Known {
    std::mutex mutex;
    std::optional<RouterDevice> upnp;
    bool natPmpOnly = false; // the last look-up found no UPnP gateway but NAT-PMP answered
};

Known& known() {
    static Known k;
    return k;
}

milliseconds left(Clock::time_point deadline) {
    return std::max(milliseconds(0),
                    std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

// SSDP: the description addresses of the devices that answered until `until` (at most
// kMaxDevices; the gateway's first, and the search ends as soon as the gateway has answered).
std::vector<HttpUrl> search(Clock::time_point until, const std::string& gateway,
                            std::string& reason) {
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (s.get() < 0) {
        reason = "no socket for the search";
        return {};
    }
    const int ttl = 2;
    setsockopt(s.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(1900);
    inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
    const std::string query = ssdpSearch();
    const auto send = [&] {
        return ::sendto(s.get(), query.data(), query.size(), 0,
                        reinterpret_cast<const sockaddr*>(&group), sizeof group) >= 0;
    };
    if (!send()) {
        reason = "the search cannot be sent (no route to the LAN)";
        return {};
    }
    // One more search a little later, should the first datagram be lost.
    auto again = Clock::now() + milliseconds(300);
    std::vector<HttpUrl> found;
    bool gatewayFound = false;
    while (!gatewayFound) {
        const auto now = Clock::now();
        if (now >= until)
            break;
        if (now >= again) {
            (void)send();
            again = until;
        }
        pollfd p{s.get(), POLLIN, 0};
        const auto wait = std::min(left(until), left(again));
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(1, wait.count()))) <= 0)
            continue;
        char buf[2048];
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n =
            ::recvfrom(s.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n <= 0)
            continue;
        char sender[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
        auto location = ssdpLocation(std::string_view(buf, static_cast<std::size_t>(n)), sender);
        if (!location || std::find(found.begin(), found.end(), *location) != found.end())
            continue;
        const bool isGateway = !gateway.empty() && location->host == gateway;
        if (isGateway) {
            found.insert(found.begin(), *location);
            gatewayFound = true;
        } else if (found.size() < kMaxDevices) {
            found.push_back(*location);
        }
    }
    if (found.size() > kMaxDevices)
        found.resize(kMaxDevices);
    return found;
}

// The descriptions, side by side: the first device in order that describes a WAN connection.
std::optional<RouterDevice> describe(const std::vector<HttpUrl>& devices,
                                     Clock::time_point deadline, std::string& reason) {
    std::vector<lan::Request> requests;
    for (const HttpUrl& url : devices)
        requests.push_back({"GET", url, {}, {}});
    std::vector<int> state(devices.size(), 0); // 0 waiting, 1 a gateway, -1 not
    std::vector<std::optional<IgdService>> services(devices.size());
    const auto answers =
        lan::exchange(requests, deadline, [&](std::size_t i, const lan::Answer& a) {
            if (a.done && a.status == 200)
                services[i] = igdService(a.body, devices[i]);
            state[i] = services[i] ? 1 : -1;
            // Enough once every device before the first gateway in order has said it is not one.
            for (int s : state)
                if (s != -1)
                    return s == 1;
            return true;
        });
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (state[i] == 1)
            return RouterDevice{services[i]->serviceType, services[i]->control,
                                services[i]->events};
    const lan::Answer& first = answers.front();
    const std::string why = !first.done           ? first.error
                            : first.status != 200 ? "status " + std::to_string(first.status)
                                                  : "no WAN connection in it";
    reason = "no Internet gateway among the devices that answered (" + devices.front().host + ": " +
             why + ")";
    return std::nullopt;
}

struct Asked {
    std::string address;  // what the gateway answered ("" when nothing)
    std::string reason;   // why no address
    bool reached = false; // the control address answered as a control address does
};

// GetExternalIPAddress over SOAP.
Asked askAddress(const RouterDevice& device, Clock::time_point deadline) {
    lan::Request r{"POST",
                   device.control,
                   {"Content-Type: text/xml; charset=\"utf-8\"",
                    "SOAPAction: " + soapAction(device.serviceType)},
                   soapBody(device.serviceType)};
    const lan::Answer a = lan::exchange(r, deadline);
    Asked out;
    if (!a.done) {
        out.reason = "the gateway's answer failed (" + a.error + ")";
        return out;
    }
    // 500 is a UPnP error from the right place; anything else says the address is wrong.
    out.reached = a.status == 200 || a.status == 500;
    if (a.status != 200) {
        out.reason =
            "the gateway refused the address question (HTTP " + std::to_string(a.status) + ")";
        return out;
    }
    const auto text = elementText(a.body, "NewExternalIPAddress");
    if (!text || text->empty())
        out.reason = "the gateway has no external address";
    else
        out.address = *text;
    return out;
}

// NAT-PMP to the default gateway until the deadline: the public address, or "" with the reason.
std::string askNatPmp(Clock::time_point deadline, std::string& reason) {
    const milliseconds bound = left(deadline);
    natpmp_t n{};
    if (initnatpmp(&n, 0, 0) < 0) {
        reason = "no gateway for NAT-PMP";
        return {};
    }
    if (sendpublicaddressrequest(&n) < 0) {
        reason = "NAT-PMP request not sent";
        closenatpmp(&n);
        return {};
    }
    natpmpresp_t response{};
    int r = NATPMP_TRYAGAIN;
    while (r == NATPMP_TRYAGAIN) {
        const auto rest =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (rest.count() <= 0)
            break;
        timeval tv{};
        getnatpmprequesttimeout(&n, &tv);
        const long long wantUs = std::max<long long>(0, tv.tv_sec * 1000000LL + tv.tv_usec);
        const long long waitUs = std::min<long long>(wantUs, rest.count());
        tv.tv_sec = static_cast<time_t>(waitUs / 1000000);
        tv.tv_usec = static_cast<suseconds_t>(waitUs % 1000000);
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(n.s, &fds);
        select(n.s + 1, &fds, nullptr, nullptr, &tv);
        r = readnatpmpresponseorretry(&n, &response);
    }
    std::string address;
    if (r == NATPMP_TRYAGAIN)
        reason = "no NAT-PMP answer in " + lan::secondsText(bound);
    else if (r < 0)
        reason = "NAT-PMP failed (" + std::to_string(r) + ")";
    else if (response.type != NATPMP_RESPTYPE_PUBLICADDRESS)
        reason = "NAT-PMP gave another answer";
    else {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &response.pnu.publicaddress.addr, text, sizeof text);
        address = text;
    }
    closenatpmp(&n);
    return address;
}

} // namespace

std::optional<RouterDevice> knownRouter() {
    std::lock_guard lock(known().mutex);
    return known().upnp;
}

void forgetRouter() {
    std::lock_guard lock(known().mutex);
    known().upnp.reset();
    known().natPmpOnly = false;
}

Outcome fromRouter(const Settings& settings) {
    Outcome out{Source::Router, {}, {}};
    const milliseconds bound = settings.routerBound;
    const auto start = Clock::now();
    const auto deadline = start + bound;
    // NAT-PMP keeps a quarter of the bound (at least 250 ms) whatever UPnP does; the SSDP
    // search waits up to half of it (at most 1 s) and ends once the gateway has answered.
    const auto upnpEnd = deadline - std::max(milliseconds(250), bound / 4);
    const milliseconds window = std::min(milliseconds(1000), bound / 2);

    std::optional<RouterDevice> device;
    bool natPmpOnly = false;
    {
        std::lock_guard lock(known().mutex);
        device = known().upnp;
        natPmpOnly = known().natPmpOnly;
    }
    const auto accept = [&](const std::string& address, std::string& why) {
        if (usable(address, settings.acceptPrivate, settings.useIPv6, &why)) {
            out.address = address;
            return true;
        }
        return false;
    };

    std::string upnpWhy, natWhy, why;
    // A gateway that answered only NAT-PMP last time is asked that way first.
    if (natPmpOnly) {
        const std::string viaNat = askNatPmp(start + bound / 4, natWhy);
        if (!viaNat.empty() && accept(viaNat, why))
            return out;
        std::lock_guard lock(known().mutex);
        known().natPmpOnly = false;
    }
    Asked asked;
    if (device) {
        asked = askAddress(*device, std::min(upnpEnd, Clock::now() + bound / 4));
        if (!asked.reached) {
            forgetRouter();
            device.reset();
        }
    }
    if (!device) {
        const auto devices =
            search(std::min(upnpEnd, Clock::now() + window), defaultGatewayAddress(), upnpWhy);
        if (devices.empty() && upnpWhy.empty())
            upnpWhy = "no gateway answered in " + lan::secondsText(window);
        if (!devices.empty())
            device = describe(devices, upnpEnd, upnpWhy);
        if (device) {
            asked = askAddress(*device, upnpEnd);
            if (asked.reached) {
                std::lock_guard lock(known().mutex);
                known().upnp = device;
            }
        }
    }
    if (device) {
        if (!asked.address.empty() && accept(asked.address, why))
            return out;
        upnpWhy = asked.address.empty() ? asked.reason : "UPnP gave " + why;
    }

    const std::string viaNat = askNatPmp(deadline, natWhy);
    if (!viaNat.empty()) {
        if (accept(viaNat, why)) {
            std::lock_guard lock(known().mutex);
            known().natPmpOnly = !known().upnp;
            return out;
        }
        natWhy = "NAT-PMP gave " + why;
    }
    out.reason = upnpWhy + ", " + natWhy;
    return out;
}

std::string localAddressToward(const std::string& host) {
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    if (s.get() < 0 || inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1 ||
        ::connect(s.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        return {};
    sockaddr_in self{};
    socklen_t len = sizeof self;
    if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&self), &len) != 0)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &self.sin_addr, text, sizeof text);
    return text;
}

std::string defaultGatewayAddress() {
    std::ifstream f("/proc/net/route");
    std::string text(64 * 1024, '\0');
    f.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(f.gcount()));
    return defaultGateway(text);
}

} // namespace vt::sources
