/*
 * Finds the interface of the main table's first IPv4 or IPv6 default route with a netlink route
 * dump, then turns its index into a name and collects that interface's addresses of the same
 * family from getifaddrs. The result may be partly filled. The name is empty when there is no such
 * route or the index has no name. The address list is empty when getifaddrs fails.
 */
#include "outside/dialer/interfaces.h"

#include "outside/dialer/netlink_dump.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cstdint>

namespace vt::hosted {
namespace {

// The output interface of the main table's first default route of family; 0 when none.
unsigned defaultRouteInterface(int family) {
    unsigned found = 0;
    // A dump cut short still names the interface of a default route it has seen.
    (void)netlinkDump(RTM_GETROUTE, family, [&](const nlmsghdr& h) {
        // Once an interface is found, later messages are skipped, so the first matching route the
        // kernel lists wins.
        if (h.nlmsg_type != RTM_NEWROUTE || found)
            return;
        const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(&h));
        // A destination length of 0 matches every address, which makes the route a default route.
        // Non-unicast default routes (for example unreachable ones) are skipped.
        if (rt->rtm_family != family || rt->rtm_dst_len != 0 || rt->rtm_type != RTN_UNICAST)
            return;
        // rtm_table holds only 8 bits; an RTA_TABLE attribute, when present, overrides it with the
        // full table id.
        int table = rt->rtm_table;
        unsigned oif = 0;
        int alen = static_cast<int>(RTM_PAYLOAD(&h));
        for (const rtattr* a = RTM_RTA(rt); RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
            // Attributes too short for a 32-bit value are skipped before the read below.
            if (RTA_PAYLOAD(a) < sizeof(std::uint32_t))
                continue;
            const auto v = *static_cast<const std::uint32_t*>(RTA_DATA(a));
            if (a->rta_type == RTA_TABLE)
                table = static_cast<int>(v);
            else if (a->rta_type == RTA_OIF)
                oif = v;
        }
        // A main-table default route without an RTA_OIF attribute does not count, and the search
        // goes on to the next message.
        if (table == RT_TABLE_MAIN && oif)
            found = oif;
    });
    return found;
}

} // namespace

RouteAddresses defaultRouteAddresses(int family) {
    RouteAddresses out;
    const unsigned index = defaultRouteInterface(family);
    if (!index)
        return out;
    char name[IF_NAMESIZE] = {};
    if (!if_indextoname(index, name))
        return out;
    out.interfaceName = name;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // Entries without an address, of another family or of another interface are skipped. Every
        // address of the chosen interface is kept, in getifaddrs order.
        if (!i->ifa_addr || i->ifa_addr->sa_family != family || out.interfaceName != i->ifa_name)
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw =
            family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr)
                : static_cast<const void*>(
                      &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr);
        if (inet_ntop(family, raw, text, sizeof text))
            out.addresses.emplace_back(text);
    }
    freeifaddrs(list);
    return out;
}

} // namespace vt::hosted
