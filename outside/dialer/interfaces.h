// The addresses of the network interface that holds the default route, read from the kernel.
#pragma once

#include <string>
#include <vector>

namespace vt::hosted {

struct RouteAddresses {
    std::string interfaceName;          // "" when there is no default route
    std::vector<std::string> addresses; // in the kernel's order, textual
};

// family is AF_INET or AF_INET6. The interface of the main table's default route (the first
// one the kernel lists) and that interface's addresses of the same family.
RouteAddresses defaultRouteAddresses(int family);

} // namespace vt::hosted
