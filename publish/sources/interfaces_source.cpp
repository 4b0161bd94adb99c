/*
 * Finds the address to publish from this host's own interfaces. IPv4 goes first, taking the first
 * usable address on the default-route interface. When settings.useIPv6 is on, IPv6 follows through
 * ipv6OfDefaultRoute. ask sends each Source to fromInterfaces, fromRouter or fromEcho, and answers
 * Source::Name with "not asked here". When nothing fits, the reason kept is the first refusal
 * seen, so an IPv4 refusal outranks a later IPv6 one.
 */
#include "outside/dialer/interfaces.h"
#include "publish/sources/ipv6.h"
#include "publish/sources/sources.h"

#include <sys/socket.h>

namespace vt::sources {

Outcome fromInterfaces(const Settings& settings) {
    Outcome out{Source::Interfaces, {}, {}};
    std::string refused;
    bool anyRoute = false;
    // The IPv4 pass runs first, so a usable IPv4 address wins and IPv6 is asked only when none was
    // found.
    for (int family : {AF_INET, AF_INET6}) {
        // break rather than continue: AF_INET6 is the last family, so skipping it ends the loop.
        if (family == AF_INET6 && !settings.useIPv6)
            break;
        if (family == AF_INET6) {
            // Not any usable IPv6 address: a privacy or deprecated one would go stale.
            const Ipv6Choice choice = ipv6OfDefaultRoute(settings.acceptPrivate);
            if (!choice.address.empty()) {
                out.address = choice.address;
                return out;
            }
            if (!choice.interfaceName.empty()) {
                anyRoute = true;
                if (refused.empty())
                    refused = choice.reason;
            }
            continue;
        }
        const hosted::RouteAddresses route = hosted::defaultRouteAddresses(family);
        if (route.interfaceName.empty())
            continue;
        anyRoute = true;
        for (const std::string& a : route.addresses) {
            std::string why;
            if (usable(a, settings.acceptPrivate, settings.useIPv6, &why)) {
                out.address = a;
                return out;
            }
            if (refused.empty())
                refused = route.interfaceName + " has " + why;
        }
        // Still empty here only when the route listed no addresses and no earlier refusal was
        // kept; e.g. eth0 with an empty list gives "eth0 has no address".
        if (refused.empty())
            refused = route.interfaceName + " has no address";
    }
    // anyRoute tells a host with no route in either family apart from one whose routes offered
    // only refused addresses.
    out.reason = anyRoute ? refused : "no default route";
    return out;
}

Outcome ask(Source source, const Settings& settings) {
    switch (source) {
    case Source::Interfaces:
        return fromInterfaces(settings);
    case Source::Router:
        return fromRouter(settings);
    case Source::Echo:
        return fromEcho(settings);
    case Source::Name:
        break;
    }
    return Outcome{source, {}, "not asked here"};
}

} // namespace vt::sources
