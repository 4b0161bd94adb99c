/*
 * Sends one dump request on a socket of its own, which Fd closes on every return. It then reads
 * the kernel's multipart answer, passing each message to visit until NLMSG_DONE. When the function
 * returns false, visit may already have seen some messages. defaultRouteInterface keeps what it
 * saw in that case, while countDefaultRoutes discards it.
 */
#include "outside/dialer/netlink_dump.h"

#include "outside/fd.h"

#include <cerrno>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

namespace vt::hosted {

bool netlinkDump(std::uint16_t request, int family,
                 const std::function<void(const nlmsghdr&)>& visit) {
    Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (fd.get() < 0)
        return false;
    // The result of setsockopt is not checked. When the timeout applies, a read that waits too
    // long fails with EAGAIN and the dump returns false.
    timeval timeout{2, 0}; // the kernel answers at once; this bounds a wedged socket
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Both request bodies begin with the family, and rtmsg is the larger of the two.
    struct {
        nlmsghdr h;
        union {
            rtmsg r;
            ifaddrmsg a;
        };
    } req{};
    // The length covers only the body that matches the request type. The union is zeroed by req{},
    // so the rest of the body is zero.
    req.h.nlmsg_len = NLMSG_LENGTH(request == RTM_GETADDR ? sizeof(ifaddrmsg) : sizeof(rtmsg));
    req.h.nlmsg_type = request;
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.h.nlmsg_seq = 1;
    if (request == RTM_GETADDR)
        req.a.ifa_family = static_cast<unsigned char>(family);
    else
        req.r.rtm_family = static_cast<unsigned char>(family);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    // A zero nl_pid addresses the kernel.
    if (::sendto(fd.get(), &req, req.h.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        return false;
    alignas(nlmsghdr) char buf[32768];
    for (;;) {
        const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
        // An interrupted read is retried, while any other failure or a zero-length read ends the
        // dump as failed.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        int len = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
            // NLMSG_DONE ends the dump even when it comes partway through a buffer, and visit
            // never sees it.
            if (h->nlmsg_type == NLMSG_DONE)
                return true;
            if (h->nlmsg_type == NLMSG_ERROR)
                return false;
            visit(*h);
        }
    }
}

} // namespace vt::hosted
