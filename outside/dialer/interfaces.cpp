#include "outside/dialer/interfaces.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace vt::hosted {
namespace {

// The output interface of the main table's first default route of family; 0 when none.
unsigned defaultRouteInterface(int family) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return 0;
    timeval timeout{2, 0}; // the kernel answers at once; this bounds a wedged socket
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    struct {
        nlmsghdr h;
        rtmsg r;
    } req{};
    req.h.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    req.h.nlmsg_type = RTM_GETROUTE;
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.h.nlmsg_seq = 1;
    req.r.rtm_family = static_cast<unsigned char>(family);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    unsigned found = 0;
    if (::sendto(fd, &req, req.h.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        ::close(fd);
        return 0;
    }
    alignas(nlmsghdr) char buf[32768];
    for (bool done = false; !done;) {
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
            if (h->nlmsg_type != RTM_NEWROUTE || found)
                continue;
            const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
            if (rt->rtm_family != family || rt->rtm_dst_len != 0 || rt->rtm_type != RTN_UNICAST)
                continue;
            int table = rt->rtm_table;
            unsigned oif = 0;
            int alen = static_cast<int>(RTM_PAYLOAD(h));
            for (const rtattr* a = RTM_RTA(rt); RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
                if (RTA_PAYLOAD(a) < sizeof(std::uint32_t))
                    continue;
                const auto v = *static_cast<const std::uint32_t*>(RTA_DATA(a));
                if (a->rta_type == RTA_TABLE)
                    table = static_cast<int>(v);
                else if (a->rta_type == RTA_OIF)
                    oif = v;
            }
            if (table == RT_TABLE_MAIN && oif)
                found = oif;
        }
    }
    ::close(fd);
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
