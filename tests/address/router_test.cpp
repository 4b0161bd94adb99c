// The router source on the home computer behind a real test router (router-run.sh:
// Debian's miniupnpd with UPnP IGD and NAT-PMP): the WAN address by UPnP, a WAN address
// change, NAT-PMP alone, a WAN address the router calls reserved, the router gone, and a
// router that answers garbage. Each failure is quiet, bounded and gives a reason.
#include "publish/sources/sources.h"
#include "tests/peers/peers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

using namespace vt;
using namespace std::chrono;

namespace {

bool router(const std::string& command, const std::string& env = "") {
    const char* script = std::getenv("VT_ROUTER_SCRIPT");
    return script &&
           std::system((env + " " + script + " " + command + " >/dev/null 2>&1").c_str()) == 0;
}

sources::Outcome askRouter(milliseconds* took = nullptr) {
    sources::Settings s;
    s.routerBound = milliseconds(2000);
    const auto start = steady_clock::now();
    sources::Outcome o = sources::fromRouter(s);
    if (took)
        *took = duration_cast<milliseconds>(steady_clock::now() - start);
    return o;
}

class Router : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("VT_ROUTER_SCRIPT"))
            GTEST_SKIP() << "run through tests/address/router-run.sh";
    }
};

TEST_F(Router, FindsTheWanAddressAndFollowsIt) {
    sources::Outcome o = askRouter();
    EXPECT_EQ(o.address, "198.20.77.1") << o.reason;

    ASSERT_TRUE(router("wan 198.20.77.5"));
    o = askRouter();
    EXPECT_EQ(o.address, "198.20.77.5") << o.reason;

    // A WAN address in a documentation range: the router reports none by either protocol.
    ASSERT_TRUE(router("wan 203.0.113.1"));
    o = askRouter();
    EXPECT_EQ(o.address, "");
    EXPECT_NE(o.reason.find("the gateway has no external address"), std::string::npos) << o.reason;
    EXPECT_NE(o.reason.find("NAT-PMP"), std::string::npos) << o.reason;
    ASSERT_TRUE(router("wan 198.20.77.1"));
}

TEST_F(Router, NatPmpAloneAndNoRouter) {
    ASSERT_TRUE(router("daemon-stop"));
    ASSERT_TRUE(router("daemon-start", "RT_UPNP=no"));
    milliseconds took{};
    sources::Outcome o = askRouter(&took);
    EXPECT_EQ(o.address, "198.20.77.1") << o.reason;

    ASSERT_TRUE(router("daemon-stop"));
    o = askRouter(&took);
    EXPECT_EQ(o.address, "");
    EXPECT_NE(o.reason.find("no gateway answered in 1 s"), std::string::npos) << o.reason;
    EXPECT_LT(took, milliseconds(4000)) << o.reason;

    // A router that answers garbage to SSDP, to the description request and to NAT-PMP.
    const std::string prefix = std::getenv("RT_PREFIX");
    peers::Child garbage({"/usr/sbin/ip", "netns", "exec", prefix + "-router", "/usr/bin/python3",
                          std::string(std::getenv("VT_ADDRESS_DIR")) + "/garbage_router.py",
                          "192.168.77.1"});
    ASSERT_TRUE(peers::waitForPort("192.168.77.1", 5000));
    o = askRouter(&took);
    EXPECT_EQ(o.address, "");
    EXPECT_FALSE(o.reason.empty());
    EXPECT_LT(took, milliseconds(8000)) << o.reason;
    garbage.stop();

    ASSERT_TRUE(router("daemon-start"));
    EXPECT_EQ(askRouter().address, "198.20.77.1");
}

} // namespace
