#include "outside/dialer/interfaces.h"
#include "publish/sources/ipv6.h"

#include <arpa/inet.h>
#include <cerrno>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace vt::sources {

std::vector<Ipv6Candidate> ipv6Candidates(const std::string& interfaceName) {
    std::vector<Ipv6Candidate> out;
    const unsigned index = if_nametoindex(interfaceName.c_str());
    if (!index)
        return out;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return out;
    timeval timeout{2, 0}; // the kernel answers at once; this bounds a wedged socket
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    struct {
        nlmsghdr h;
        ifaddrmsg a;
    } req{};
    req.h.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    req.h.nlmsg_type = RTM_GETADDR;
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.h.nlmsg_seq = 1;
    req.a.ifa_family = AF_INET6;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &req, req.h.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        ::close(fd);
        return out;
    }
    alignas(nlmsghdr) char buf[32768];
    for (bool done = false; !done && out.size() < 256;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        int len = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            if (h->nlmsg_type != RTM_NEWADDR || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
                continue;
            const auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
            if (ifa->ifa_family != AF_INET6 || ifa->ifa_index != index)
                continue;
            std::uint32_t kernelFlags = ifa->ifa_flags;
            const unsigned char* address = nullptr;
            Ipv6Candidate c;
            int alen = static_cast<int>(IFA_PAYLOAD(h));
            for (const rtattr* a = IFA_RTA(ifa); RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
                if (a->rta_type == IFA_ADDRESS && RTA_PAYLOAD(a) >= 16)
                    address = static_cast<const unsigned char*>(RTA_DATA(a));
                else if (a->rta_type == IFA_FLAGS && RTA_PAYLOAD(a) >= sizeof(std::uint32_t))
                    std::memcpy(&kernelFlags, RTA_DATA(a), sizeof kernelFlags);
                else if (a->rta_type == IFA_CACHEINFO && RTA_PAYLOAD(a) >= sizeof(ifa_cacheinfo)) {
                    ifa_cacheinfo info{};
                    std::memcpy(&info, RTA_DATA(a), sizeof info);
                    c.preferred = info.ifa_prefered;
                }
            }
            char text[INET6_ADDRSTRLEN] = {};
            if (!address || !inet_ntop(AF_INET6, address, text, sizeof text))
                continue;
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
        }
    }
    ::close(fd);
    return out;
}

Ipv6Choice ipv6OfDefaultRoute(bool acceptPrivate) {
    const hosted::RouteAddresses route = hosted::defaultRouteAddresses(AF_INET6);
    if (route.interfaceName.empty())
        return {{}, "no default IPv6 route", {}};
    Ipv6Choice choice = chooseIPv6(ipv6Candidates(route.interfaceName), acceptPrivate);
    choice.interfaceName = route.interfaceName;
    choice.reason = route.interfaceName + ": " + choice.reason;
    return choice;
}

} // namespace vt::sources
