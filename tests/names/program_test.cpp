// The whole installed program, headless, in the test's own namespace with BIND beside the page
// servers (with-servers.sh): without names nothing changes; with one the zone follows the
// interface's address; a program killed right after an accepted update has kept it, and
// neither that restart nor a plain one sends the address again.
#include "catalogue/store/store.h"
#include "names/store.h"
#include "tests/address/installed.h"
#include "tests/names/peers.h"
#include "tests/peers/peers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace vt;
using namespace vt::namestest;
using namespace std::chrono;

namespace {

bool digShows(const std::string& name, const std::string& address, milliseconds bound) {
    const auto end = steady_clock::now() + bound;
    do {
        if (dig(name) == address)
            return true;
        std::this_thread::sleep_for(50ms);
    } while (steady_clock::now() < end);
    return false;
}

int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

bool waitFor(const std::function<bool()>& done, milliseconds bound) {
    const auto end = steady_clock::now() + bound;
    while (!done()) {
        if (steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

} // namespace

TEST(NamesProgram, FollowsTheAddressAndKeepsWhatTheServerAccepted) {
    const char* prefix = std::getenv("VT_PREFIX");
    if (!prefix || !std::filesystem::exists(std::string(prefix) + "/bin/vantora"))
        GTEST_SKIP() << "the installed program is missing (cmake --install build --prefix "
                        "build/prefix)";
    if (peersDir().empty())
        GTEST_SKIP() << "run through tests/peers/netns-run ... with-servers.sh";
    setenv("VT_TIMER1_MS", "2000", 1); // the test build's minute
    QTemporaryDir scratch;
    const std::string timed =
        peers::timedPrefix(prefix, scratch.path().toStdString(), VT_TIMED_PROGRAM);
    ASSERT_NE(timed, "");
    installed::Program program;
    ASSERT_EQ(program.setUp(
                  timed, "198.20.77.1\thomepc1.example.test\n198.20.77.2\thomepc2.example.test\n",
                  "[address]\norder=interfaces,name,router,echo\n"
                  "sources=interfaces,name\n"),
              "");
    const std::string start = program.startFolder();
    const std::string www = std::filesystem::path(program.page()).parent_path().string();
    ASSERT_TRUE(addCycleCounter(timed, start, www));

    // Without names: nothing of them, not even a state file.
    ASSERT_TRUE(program.start({"--headless"}));
    ASSERT_TRUE(program.waitForPage("198.20.77.1", 60s)) << program.log();
    std::this_thread::sleep_for(2500ms);
    program.stop();
    EXPECT_FALSE(std::filesystem::exists(names::statePath(start)));
    EXPECT_EQ(program.log().find(" name"), std::string::npos) << program.log();

    // A name, kept as vantora-catalogue would before the program ever ran (sealed with the
    // built-in key, which the program's first start replaced with one of the user's own).
    const names::Name n = dnsName("pc.example.test");
    ASSERT_TRUE(names::writeList(names::listPath(start), {n}, catalogue::defaultPassword()).ok());
    ASSERT_TRUE(program.start({"--headless"}));
    EXPECT_TRUE(digShows("pc.example.test", "198.20.77.1", 30s)) << program.log();
    // The interface's address changes: the zone follows within seconds.
    ASSERT_TRUE(installed::run({"/usr/sbin/ip", "addr", "add", "198.20.77.2/32", "dev", "lo"}));
    ASSERT_TRUE(installed::run({"/usr/sbin/ip", "addr", "del", "198.20.77.1/32", "dev", "lo"}));
    const auto changed = steady_clock::now();
    EXPECT_TRUE(digShows("pc.example.test", "198.20.77.2", 10s)) << program.log();
    EXPECT_LT(steady_clock::now() - changed, 5s);
    // Killed the moment the update was logged (after it was kept): nothing accepted is lost.
    ASSERT_TRUE(waitFor(
        [&] { return program.log().find("address=198.20.77.2 answer=") != std::string::npos; },
        10s))
        << program.log();
    program.kill();
    const conf::Settings state = names::readState(names::statePath(start));
    EXPECT_EQ(state.get(n.id, "v4.address"), "198.20.77.2") << state.text();
    EXPECT_EQ(dnsUpdates(), 2);

    // Started again: the address is unchanged, so nothing goes to the server, cycle after cycle.
    const int ticksBefore = static_cast<int>(program.webRequests().size());
    ASSERT_TRUE(program.start({"--headless"}));
    EXPECT_TRUE(
        waitFor([&] { return program.webRequests().size() >= std::size_t(ticksBefore + 4); }, 30s))
        << "fewer than three cycles after the restart";
    program.stop();
    EXPECT_EQ(dnsUpdates(), 2);
    EXPECT_EQ(dig("pc.example.test"), "198.20.77.2");
    EXPECT_EQ(occurrences(program.log(), "name.updated"), 2) << program.log();
    // The names file is sealed with the user's own key now, and holds no secret in the clear.
    const std::string sealed = peers::readFile(names::listPath(start));
    EXPECT_EQ(sealed.find(n.secret), std::string::npos);
    auto key = catalogue::cataloguePassword();
    ASSERT_TRUE(key.ok());
    EXPECT_NE(key.value(), catalogue::defaultPassword());
    auto list = names::readList(names::listPath(start), key.value());
    ASSERT_TRUE(list.ok()) << list.error().text;
    EXPECT_EQ(list.value().at(0).secret, n.secret);
}
