// The whole program on the home computer behind the test router (router-run.sh): the computer's
// name resolves to 127.0.1.1, the user ticked "My router"; the page is published with the
// router's WAN address, and a WAN address change (no local event) is followed: at the next tick,
// and at once through the router's events.
#include "tests/address/installed.h"
#include "tests/peers/peers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace vt;
using namespace std::chrono;

TEST(RouterProgram, PublishesTheRoutersWanAddress) {
    const char* prefix = std::getenv("VT_PREFIX");
    const char* script = std::getenv("VT_ROUTER_SCRIPT");
    if (!prefix || !std::filesystem::exists(std::string(prefix) + "/bin/vantora"))
        GTEST_SKIP()
            << "the installed program is missing (cmake --install build --prefix build/prefix)";
    if (!script)
        GTEST_SKIP() << "run through tests/address/router-run.sh";
    // The minute, shortened for the test: only the test build of the program reads it.
    setenv("VT_TIMER1_MS", "3000", 1);
    QTemporaryDir scratch;
    const std::string timed =
        peers::timedPrefix(prefix, scratch.path().toStdString(), VT_TIMED_PROGRAM);
    ASSERT_NE(timed, "");
    installed::Program program;
    // "My router" ticked in the settings window: the name first (the default order), then the
    // router; the interfaces stay unticked.
    ASSERT_EQ(program.setUp(timed, "",
                            "[address]\norder=name,interfaces,router,echo\nsources=name,router\n"),
              "");
    ASSERT_TRUE(program.start());
    EXPECT_TRUE(program.waitForPage("198.20.77.1", 60s)) << program.log();
    EXPECT_NE(program.log().find("name: 127.0.1.1 is a loopback address; router: 198.20.77.1"),
              std::string::npos)
        << program.log();

    ASSERT_EQ(std::system((std::string(script) + " wan 198.20.77.5 >/dev/null 2>&1").c_str()), 0);
    EXPECT_TRUE(program.waitForPage("198.20.77.5", 60s)) << program.log();
    // Never a wrong address: the computer's own LAN and loopback addresses are not published.
    EXPECT_FALSE(installed::shows(program.page(), "127.0.1.1"));
    EXPECT_FALSE(installed::shows(program.page(), "192.168.77.10"));
    program.stop();
}

// With the router's events: a WAN change reaches the page long before the (here ten-minute)
// tick, the cycle takes the address the event's look-up found, and the program's end removes
// its subscription from the router.
TEST(RouterProgram, FollowsTheRoutersEventsAndUnsubscribesAtExit) {
    const char* prefix = std::getenv("VT_PREFIX");
    const char* script = std::getenv("VT_ROUTER_SCRIPT");
    if (!prefix || !std::filesystem::exists(std::string(prefix) + "/bin/vantora"))
        GTEST_SKIP()
            << "the installed program is missing (cmake --install build --prefix build/prefix)";
    if (!script)
        GTEST_SKIP() << "run through tests/address/router-run.sh";
    ASSERT_EQ(std::system((std::string(script) + " wan 198.20.77.1 >/dev/null 2>&1").c_str()), 0);
    setenv("VT_TIMER1_MS", "600000", 1);
    QTemporaryDir scratch;
    const std::string timed =
        peers::timedPrefix(prefix, scratch.path().toStdString(), VT_TIMED_PROGRAM);
    ASSERT_NE(timed, "");
    installed::Program program;
    ASSERT_EQ(program.setUp(timed, "",
                            "[address]\norder=router,name,interfaces,echo\nsources=name,router\n"),
              "");
    ASSERT_TRUE(program.start());
    EXPECT_TRUE(program.waitForPage("198.20.77.1", 60s)) << program.log();
    const auto subscribed = [&program] {
        return program.log().find("router.events state=subscribed") != std::string::npos;
    };
    for (int i = 0; i < 100 && !subscribed(); ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(subscribed()) << program.log();

    ASSERT_EQ(std::system((std::string(script) + " wan 198.20.77.7 >/dev/null 2>&1").c_str()), 0);
    EXPECT_TRUE(program.waitForPage("198.20.77.7", 20s)) << program.log();
    EXPECT_NE(program.log().find("address.from_event source=router address=198.20.77.7"),
              std::string::npos)
        << program.log();
    program.stop();
    const std::string routerLog =
        peers::readFile(std::string(std::getenv("RT_DIR")) + "/miniupnpd.log");
    EXPECT_NE(routerLog.find("ProcessHTTPUnSubscribe /evt/IPConn"), std::string::npos);
}
