#include "publish/sources/sources.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <natpmp.h>

#include <arpa/inet.h>
#include <sys/select.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace vt::sources {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string seconds(milliseconds ms) {
    const long long tenths = (ms.count() + 50) / 100;
    return tenths % 10 ? std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s"
                       : std::to_string(tenths / 10) + " s";
}

// UPnP IGD: the external address, or "" with the reason.
std::string askUpnp(milliseconds ssdp, std::string& reason) {
    // One search type: every IGD answers a search for version 1 of its device type; asking
    // for more types would multiply the wait when no router is there.
    const char* const types[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1", nullptr};
    int error = 0;
    UPNPDev* devices = upnpDiscoverDevices(types, static_cast<int>(ssdp.count()), nullptr, nullptr,
                                           UPNP_LOCAL_PORT_ANY, 0, 2, &error, 0);
    if (!devices) {
        reason = "no gateway answered in " + seconds(ssdp);
        return {};
    }
    UPNPUrls urls{};
    IGDdatas data{};
    char lan[64] = {};
    const int igd = UPNP_GetValidIGD(devices, &urls, &data, lan, sizeof lan);
    freeUPNPDevlist(devices);
    if (igd == 0) {
        reason = "no Internet gateway among the devices that answered";
        return {};
    }
    std::string address;
    if (igd == 3) {
        reason = "the device that answered is not an Internet gateway";
    } else {
        char external[64] = {};
        const int r = UPNP_GetExternalIPAddress(urls.controlURL, data.first.servicetype, external);
        external[sizeof external - 1] = 0;
        if (r != 0)
            reason = "the gateway refused the address question (" + std::to_string(r) + ")";
        else if (external[0] == 0)
            reason = "the gateway has no external address";
        else
            address = external;
    }
    FreeUPNPUrls(&urls);
    return address;
}

// NAT-PMP to the default gateway: the public address, or "" with the reason.
std::string askNatPmp(milliseconds bound, std::string& reason) {
    natpmp_t n{};
    if (initnatpmp(&n, 0, 0) < 0) {
        reason = "no gateway for NAT-PMP";
        return {};
    }
    std::string address;
    if (sendpublicaddressrequest(&n) < 0) {
        reason = "NAT-PMP request not sent";
        closenatpmp(&n);
        return {};
    }
    const auto end = Clock::now() + bound;
    natpmpresp_t response{};
    int r = NATPMP_TRYAGAIN;
    while (r == NATPMP_TRYAGAIN) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now());
        if (left.count() <= 0)
            break;
        timeval tv{};
        getnatpmprequesttimeout(&n, &tv);
        const long long wantUs = std::max<long long>(0, tv.tv_sec * 1000000LL + tv.tv_usec);
        const long long waitUs = std::min<long long>(wantUs, left.count());
        tv.tv_sec = static_cast<time_t>(waitUs / 1000000);
        tv.tv_usec = static_cast<suseconds_t>(waitUs % 1000000);
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(n.s, &fds);
        select(n.s + 1, &fds, nullptr, nullptr, &tv);
        r = readnatpmpresponseorretry(&n, &response);
    }
    if (r == NATPMP_TRYAGAIN)
        reason = "no NAT-PMP answer in " + seconds(bound);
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

Outcome fromRouter(const Settings& settings) {
    Outcome out{Source::Router, {}, {}};
    // SSDP waits a whole delay (at least 1 s) for answers; NAT-PMP has the rest, at least 1 s.
    const milliseconds ssdp = std::max(milliseconds(1000), settings.routerBound / 2);
    const milliseconds natpmp = std::max(milliseconds(1000), settings.routerBound - ssdp);
    std::string upnpWhy, natWhy, why;
    const std::string viaUpnp = askUpnp(ssdp, upnpWhy);
    if (!viaUpnp.empty()) {
        if (usable(viaUpnp, settings.acceptPrivate, settings.useIPv6, &why)) {
            out.address = viaUpnp;
            return out;
        }
        upnpWhy = "UPnP gave " + why;
    }
    const std::string viaNat = askNatPmp(natpmp, natWhy);
    if (!viaNat.empty()) {
        if (usable(viaNat, settings.acceptPrivate, settings.useIPv6, &why)) {
            out.address = viaNat;
            return out;
        }
        natWhy = "NAT-PMP gave " + why;
    }
    out.reason = upnpWhy + ", " + natWhy;
    return out;
}

} // namespace vt::sources
