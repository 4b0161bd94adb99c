// The real connection monitor Dialer1: connected means a default IPv4 route exists in the main
// routing table. A NETLINK_ROUTE socket watched by the event loop reports route, address and
// link changes; after each batch the default routes are counted afresh, and the status event
// says -1 when the last one went and 8192 when one came.
#pragma once

#include "outside/hosted/hosted.h"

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

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// The number of default IPv4 routes in the main table (254) right now; -1 when the kernel
// cannot be asked.
int countDefaultRoutes();

} // namespace vt::hosted
