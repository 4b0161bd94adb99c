// The router source on the home computer behind a real test router (router-run.sh:
// Debian's miniupnpd with UPnP IGD and NAT-PMP): the WAN address by UPnP, a WAN address
// change, NAT-PMP alone, a WAN address the router calls reserved, the router gone, and a
// router that answers garbage. Each failure is quiet, bounded and gives a reason.
#include "publish/sources/router.h"
#include "publish/sources/sources.h"
#include "tests/address/router_peers.h"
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

// The highest resident size this process has reached, in KiB; reset() starts it again from now.
long peakKiB() {
    const std::string status = peers::readFile("/proc/self/status");
    const auto at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}
void resetPeak() {
    peers::writeFile("/proc/self/clear_refs", "5");
}

// A gateway that misbehaves on purpose (hostile_gateway.py), in miniupnpd's place: every way
// gives a failed look-up with its reason, within the router bound and without a memory spike;
// a private address it names is not taken.
TEST_F(Router, HostileGatewaysAreBounded) {
    ASSERT_TRUE(router("daemon-stop"));
    const struct {
        const char* mode;
        const char* reason;
    } cases[] = {
        {"endless", "answer over 64 KiB"},
        {"trickle-description", "no whole answer in"},
        {"huge-description", "answer over 64 KiB"},
        {"trickle-soap", "the gateway's answer failed (no whole answer in"},
        {"huge-soap", "the gateway's answer failed (answer over 64 KiB)"},
        {"silent", "no Internet gateway among the devices that answered"},
        {"private-soap", "UPnP gave 10.0.0.1 is a private address"},
    };
    for (const auto& c : cases) {
        peers::TempDir state;
        peers::Child gateway = routerpeers::hostileGateway(c.mode, state.path());
        ASSERT_TRUE(peers::waitForPort(
            std::string(c.mode) == "silent" ? "192.168.77.101" : "192.168.77.1", 5000))
            << c.mode;
        sources::forgetRouter();
        resetPeak();
        const long before = peakKiB();
        milliseconds took{};
        const sources::Outcome o = askRouter(&took);
        EXPECT_EQ(o.address, "") << c.mode;
        EXPECT_NE(o.reason.find(c.reason), std::string::npos) << c.mode << ": " << o.reason;
        EXPECT_LT(took, milliseconds(2500)) << c.mode << ": " << o.reason;
        EXPECT_LT(peakKiB() - before, 4096) << c.mode;
        gateway.stop();
    }
    ASSERT_TRUE(router("daemon-start"));
    sources::forgetRouter();
    EXPECT_EQ(askRouter().address, "198.20.77.1");
}

// The gateway found once is asked directly afterwards: one request, no search.
TEST_F(Router, AsksTheKnownGatewayDirectly) {
    const auto count = [](const std::string& what) {
        return routerpeers::count(routerpeers::routerLog(), what);
    };
    const std::size_t gets = count("GET /rootDesc.xml"), posts = count("POST /ctl/IPConn");
    sources::forgetRouter();
    milliseconds first{}, second{};
    EXPECT_EQ(askRouter(&first).address, "198.20.77.1");
    const auto known = sources::knownRouter();
    ASSERT_TRUE(known);
    EXPECT_EQ(sources::urlText(known->control), "http://192.168.77.1:5000/ctl/IPConn");
    ASSERT_TRUE(known->events);
    EXPECT_EQ(askRouter(&second).address, "198.20.77.1");
    EXPECT_EQ(count("GET /rootDesc.xml") - gets, 1u);
    EXPECT_EQ(count("POST /ctl/IPConn") - posts, 2u);
    EXPECT_LT(second, first);
}

} // namespace
