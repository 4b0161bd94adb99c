// The real connection monitor Dialer1: connected means a default IPv4 route exists in the main
// routing table. A NETLINK_ROUTE socket watched by the event loop reports route, address and
// link changes; after each batch the default routes are counted afresh, and the status event
// says -1 when the last one went and 8192 when one came. The same socket reports address and
// default-route changes (IPv4 and IPv6) to the address-change handler.
#pragma once

#include "outside/hosted/hosted.h"

#include <cstddef>
#include <functional>

#include <memory>

namespace vt::hosted {

class NetlinkDialer : public Dialer {
  public:
    // Opens the netlink socket; without one (no right, no kernel support) connected() still
    // answers by asking the kernel each time, and no status events come.
    NetlinkDialer();
    ~NetlinkDialer() override;

    bool connected() const override;
    void onStatus(std::function<void(std::int16_t& state)> handler) override;
    void onAddressChange(std::function<void()> handler) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// The number of default IPv4 routes in the main table (254) right now; -1 when the kernel
// cannot be asked.
int countDefaultRoutes();

// Whether one netlink message is an address change or a change of a main-table default route
// (the local-table routes that come with each address change are not).
bool isAddressEvent(const void* message, std::size_t length);

} // namespace vt::hosted
