// One dump of the kernel's routing tables or addresses over a NETLINK_ROUTE socket.
#pragma once

#include <linux/netlink.h>

#include <cstdint>
#include <functional>

namespace vt::hosted {

// Asks for every route (RTM_GETROUTE) or address (RTM_GETADDR) of family and hands each answer
// message to visit until the kernel says it is done; false when the socket fails, a read waits
// over 2 s or the kernel answers with an error.
bool netlinkDump(std::uint16_t request, int family,
                 const std::function<void(const nlmsghdr&)>& visit);

} // namespace vt::hosted
