/*
 * Reads the IPv6 addresses of one interface through a netlink RTM_GETADDR dump and turns each into
 * an Ipv6Candidate. The kernel's IFA_F_* flags become the candidate's own flag bits, and the
 * preferred lifetime comes from the cache info. ipv6OfDefaultRoute finds the interface of the
 * default IPv6 route, hands its candidates to chooseIPv6, records the interface and puts its name
 * in front of the reason.
 */
#include "outside/dialer/interfaces.h"
#include "outside/dialer/netlink_dump.h"
#include "publish/sources/ipv6.h"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cstring>

namespace vt::sources {

std::vector<Ipv6Candidate> ipv6Candidates(const std::string& interfaceName) {
    std::vector<Ipv6Candidate> out;
    // An unknown name gives index 0 and an empty list, which chooseIPv6 reports as "no IPv6
    // address".
    const unsigned index = if_nametoindex(interfaceName.c_str());
    if (!index)
        return out;
    // A dump cut short still offers the addresses it has seen; at most 256 are kept.
    (void)hosted::netlinkDump(RTM_GETADDR, AF_INET6, [&](const nlmsghdr& h) {
        if (out.size() >= 256)
            return;
        // The length check makes sure the ifaddrmsg header lies inside the message before it is
        // read.
        if (h.nlmsg_type != RTM_NEWADDR || h.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
            return;
        const auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(&h));
        // The dump covers every interface, so each message is filtered by family and by index.
        if (ifa->ifa_family != AF_INET6 || ifa->ifa_index != index)
            return;
        // Starts from the 8-bit ifa_flags. An IFA_FLAGS attribute, when present, replaces it with
        // the kernel's full 32-bit flag set.
        std::uint32_t kernelFlags = ifa->ifa_flags;
        const unsigned char* address = nullptr;
        Ipv6Candidate c;
        int alen = static_cast<int>(IFA_PAYLOAD(&h));
        for (const rtattr* a = IFA_RTA(ifa); RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
            if (a->rta_type == IFA_ADDRESS && RTA_PAYLOAD(a) >= 16)
                address = static_cast<const unsigned char*>(RTA_DATA(a));
            else if (a->rta_type == IFA_FLAGS && RTA_PAYLOAD(a) >= sizeof(std::uint32_t))
                std::memcpy(&kernelFlags, RTA_DATA(a), sizeof kernelFlags);
            else if (a->rta_type == IFA_CACHEINFO && RTA_PAYLOAD(a) >= sizeof(ifa_cacheinfo)) {
                ifa_cacheinfo info{};
                std::memcpy(&info, RTA_DATA(a), sizeof info);
                // Without cache info, the candidate keeps the kForever default lifetime.
                c.preferred = info.ifa_prefered;
            }
        }
        char text[INET6_ADDRSTRLEN] = {};
        // A message without an address attribute, or one that inet_ntop cannot format, is dropped.
        if (!address || !inet_ntop(AF_INET6, address, text, sizeof text))
            return;
        c.address = text;
        if (kernelFlags & IFA_F_TEMPORARY)
            c.flags |= Ipv6Candidate::Temporary;
        if (kernelFlags & IFA_F_DEPRECATED)
            c.flags |= Ipv6Candidate::Deprecated;
        if (kernelFlags & IFA_F_TENTATIVE)
            c.flags |= Ipv6Candidate::Tentative;
        if (kernelFlags & IFA_F_DADFAILED)
            c.flags |= Ipv6Candidate::DadFailed;
        out.push_back(std::move(c));
    });
    return out;
}

Ipv6Choice ipv6OfDefaultRoute(bool acceptPrivate) {
    const hosted::RouteAddresses route = hosted::defaultRouteAddresses(AF_INET6);
    if (route.interfaceName.empty())
        return {{}, "no default IPv6 route", {}};
    Ipv6Choice choice = chooseIPv6(ipv6Candidates(route.interfaceName), acceptPrivate);
    choice.interfaceName = route.interfaceName;
    // E.g. "eth0: 2001:db8::1 (preferred for forever)".
    choice.reason = route.interfaceName + ": " + choice.reason;
    return choice;
}

} // namespace vt::sources
