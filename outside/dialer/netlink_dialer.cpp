/*
 * Tracks whether a main-table IPv4 default route exists, using a NETLINK_ROUTE multicast socket
 * watched by a QSocketNotifier. Each wake-up drains the socket and calls the address handler once
 * if any message was an address or default-route change. It then counts default routes again with
 * a separate dump and calls the status handler only when the count changes between zero and
 * nonzero. The constructor records the starting state before opening the socket, so the first
 * event compares against the real state. connected() ignores that stored state and counts afresh
 * on each call.
 */
#include "outside/dialer/dialer.h"

#include "outside/dialer/netlink_dump.h"
#include "outside/fd.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vt::hosted {
namespace {

constexpr int kMainTable = RT_TABLE_MAIN; // 254

// Whether one RTM_NEWROUTE message describes a default IPv4 route of the main table.
bool isMainDefault(const nlmsghdr* h) {
    const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
    // Only IPv4 routes with a destination length of 0, which are default routes, qualify. IPv6
    // defaults never count toward the connection state.
    if (rt->rtm_family != AF_INET || rt->rtm_dst_len != 0)
        return false;
    int table = rt->rtm_table;
    int len = static_cast<int>(RTM_PAYLOAD(h));
    for (const rtattr* a = RTM_RTA(rt); RTA_OK(a, len); a = RTA_NEXT(a, len))
        if (a->rta_type == RTA_TABLE && RTA_PAYLOAD(a) >= sizeof(std::uint32_t))
            table = static_cast<int>(*static_cast<const std::uint32_t*>(RTA_DATA(a)));
    // The type test leaves out unreachable, blackhole and other non-unicast default routes.
    return table == kMainTable && rt->rtm_type == RTN_UNICAST;
}

} // namespace

int countDefaultRoutes() {
    int count = 0;
    const bool whole = netlinkDump(RTM_GETROUTE, AF_INET, [&](const nlmsghdr& h) {
        if (h.nlmsg_type == RTM_NEWROUTE && isMainDefault(&h))
            ++count;
    });
    // An incomplete dump gives -1 rather than a partial count, which could falsely read as
    // disconnected.
    return whole ? count : -1;
}

struct NetlinkDialer::Impl {
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    bool up = false;
    std::function<void(std::int16_t&)> handler;
    std::function<void()> addressHandler;

    // Drains the socket, then compares the default-route state with the last one seen.
    void readEvents() {
        // The alignment lets the buffer's start be read as an nlmsghdr.
        alignas(nlmsghdr) char buf[16384];
        bool addressChanged = false;
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            // ENOBUFS means the kernel dropped multicast messages. The socket stays usable, so
            // reading goes on.
            if (n < 0 && errno == ENOBUFS) {
                addressChanged = true; // events were lost: one of them may have been an address
                continue;
            }
            // With MSG_DONTWAIT an empty socket fails with EAGAIN, which ends the drain like any
            // other error or zero read.
            if (n <= 0)
                break;
            int len = static_cast<int>(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len);
                 h = NLMSG_NEXT(h, len))
                addressChanged = addressChanged || isAddressEvent(h, h->nlmsg_len);
        }
        if (addressChanged && addressHandler)
            addressHandler();
        // ENOBUFS (events lost) needs nothing more here: the state is counted afresh below.
        const int count = countDefaultRoutes();
        // When the dump fails, the stored state and the handler are left alone, and the next batch
        // tries again.
        if (count < 0)
            return;
        const bool nowUp = count > 0;
        if (nowUp == up)
            return;
        up = nowUp;
        // For example, going from two routes to one sends nothing, one to zero sends -1, and zero
        // to one sends 8192.
        std::int16_t state = nowUp ? 8192 : -1;
        if (handler)
            handler(state);
    }
};

NetlinkDialer::NetlinkDialer() : d_(std::make_unique<Impl>()) {
    // If the socket cannot be opened or bound below, this starting value is never updated.
    // connected() does not depend on it.
    d_->up = countDefaultRoutes() > 0;
    d_->fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (d_->fd < 0)
        return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Link messages also wake readEvents. isAddressEvent rejects them, but they still cause a
    // recount.
    local.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV4_IFADDR | RTMGRP_LINK | RTMGRP_IPV6_IFADDR |
                      RTMGRP_IPV6_ROUTE;
    if (::bind(d_->fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        ::close(d_->fd);
        d_->fd = -1;
        return;
    }
    d_->notifier = new QSocketNotifier(d_->fd, QSocketNotifier::Read);
    // The notifier is also the connection's context, so deleting it in the destructor drops the
    // lambda before the Impl it points to is freed.
    QObject::connect(d_->notifier, &QSocketNotifier::activated, d_->notifier,
                     [impl = d_.get()] { impl->readEvents(); });
}

NetlinkDialer::~NetlinkDialer() {
    // The notifier goes first, so it never watches a descriptor that has already been closed.
    delete d_->notifier;
    if (d_->fd >= 0)
        ::close(d_->fd);
}

bool NetlinkDialer::connected() const {
    return countDefaultRoutes() > 0;
}

void NetlinkDialer::onStatus(std::function<void(std::int16_t& state)> handler) {
    d_->handler = std::move(handler);
}

void NetlinkDialer::onAddressChange(std::function<void()> handler) {
    d_->addressHandler = std::move(handler);
}

bool isAddressEvent(const void* message, std::size_t length) {
    const auto* h = static_cast<const nlmsghdr*>(message);
    // The declared message length must fit inside the bytes given, and the header must fit before
    // its type is read.
    if (length < sizeof(nlmsghdr) || h->nlmsg_len > length)
        return false;
    switch (h->nlmsg_type) {
    case RTM_NEWADDR:
    case RTM_DELADDR:
        return h->nlmsg_len >= NLMSG_LENGTH(sizeof(ifaddrmsg));
    case RTM_NEWROUTE:
    case RTM_DELROUTE: {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
            return false;
        const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
        // Unlike isMainDefault, both IPv4 and IPv6 default routes qualify here, and the route type
        // is not checked.
        if (rt->rtm_dst_len != 0 || (rt->rtm_family != AF_INET && rt->rtm_family != AF_INET6))
            return false;
        int table = rt->rtm_table;
        int len = static_cast<int>(RTM_PAYLOAD(h));
        for (const rtattr* a = RTM_RTA(rt); RTA_OK(a, len); a = RTA_NEXT(a, len))
            if (a->rta_type == RTA_TABLE && RTA_PAYLOAD(a) >= sizeof(std::uint32_t))
                table = static_cast<int>(*static_cast<const std::uint32_t*>(RTA_DATA(a)));
        return table == kMainTable;
    }
    default:
        return false;
    }
}

} // namespace vt::hosted
