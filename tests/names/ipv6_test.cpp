// The IPv6 address choice on a real interface of the test's own namespace (a veth pair): a
// privacy address the kernel made, a deprecated one, a unique local one and two global ones,
// read back with the kernel's flags; then the chosen address sent to BIND and asked back.
#include "names/store.h"
#include "names/updater.h"
#include "publish/sources/ipv6.h"
#include "tests/names/peers.h"
#include "tests/peers/peers.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <thread>

using namespace vt;
using namespace std::chrono_literals;

namespace {

bool run(const QStringList& argv) {
    QProcess p;
    p.start(argv.first(), argv.mid(1));
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

const sources::Ipv6Candidate* candidate(const std::vector<sources::Ipv6Candidate>& list,
                                        const std::string& address) {
    for (const auto& c : list)
        if (c.address == address)
            return &c;
    return nullptr;
}

class NamesIpv6 : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("VT_NETNS_DIR"))
            GTEST_SKIP() << "run through tests/peers/netns-run";
        static bool made = false;
        if (made)
            return;
        made = true;
        // A veth pair is the interface (dummy ones need a module that cannot load here); no
        // duplicate detection, so no address stays tentative.
        ASSERT_TRUE(
            run({"/usr/sbin/ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"}));
        for (const char* s : {"net.ipv6.conf.v0.use_tempaddr=2", "net.ipv6.conf.all.accept_dad=0",
                              "net.ipv6.conf.v0.accept_dad=0", "net.ipv6.conf.v1.accept_dad=0"})
            ASSERT_TRUE(run({"/usr/sbin/sysctl", "-qw", s}));
        ASSERT_TRUE(run({"/usr/sbin/ip", "link", "set", "v1", "up"}));
        ASSERT_TRUE(run({"/usr/sbin/ip", "link", "set", "v0", "up"}));
        const QStringList add{"/usr/sbin/ip", "-6", "addr", "add"};
        // The kernel makes a privacy address beside a "mngtmpaddr" one.
        ASSERT_TRUE(run(add + QStringList{"2001:db8:1::10/64", "dev", "v0", "mngtmpaddr", "nodad",
                                          "valid_lft", "7200", "preferred_lft", "3600"}));
        ASSERT_TRUE(run(add + QStringList{"2001:db8:1::20/64", "dev", "v0", "nodad", "valid_lft",
                                          "3600", "preferred_lft", "0"}));
        ASSERT_TRUE(run(add + QStringList{"2001:db8:2::30/64", "dev", "v0", "nodad"}));
        ASSERT_TRUE(run(add + QStringList{"fd00::40/64", "dev", "v0", "nodad"}));
        ASSERT_TRUE(run({"/usr/sbin/ip", "-6", "route", "add", "default", "via", "2001:db8:1::1",
                         "dev", "v0", "onlink"}));
    }
};

TEST_F(NamesIpv6, TheKernelsFlagsDecide) {
    std::vector<sources::Ipv6Candidate> list;
    const sources::Ipv6Candidate* temporary = nullptr;
    for (int i = 0; i < 50 && !temporary; ++i) {
        list = sources::ipv6Candidates("v0");
        for (const auto& c : list)
            if (c.flags & sources::Ipv6Candidate::Temporary)
                temporary = &c;
        if (!temporary)
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(temporary, nullptr) << "the kernel made no privacy address";
    EXPECT_EQ(temporary->address.rfind("2001:db8:1:", 0), 0u);
    ASSERT_NE(candidate(list, "2001:db8:1::20"), nullptr);
    EXPECT_TRUE(candidate(list, "2001:db8:1::20")->flags & sources::Ipv6Candidate::Deprecated);
    ASSERT_NE(candidate(list, "2001:db8:2::30"), nullptr);
    EXPECT_EQ(candidate(list, "2001:db8:2::30")->preferred, sources::kForever);
    EXPECT_LE(candidate(list, "2001:db8:1::10")->preferred, 3600u);

    sources::Ipv6Choice choice = sources::ipv6OfDefaultRoute(true);
    EXPECT_EQ(choice.address, "2001:db8:2::30");
    EXPECT_EQ(choice.interfaceName, "v0");
    for (const std::string& part :
         {temporary->address + " is temporary", std::string("2001:db8:1::20 is deprecated"),
          std::string("fd00::40 is a unique local address"),
          std::string("2001:db8:1::10 is preferred for")})
        EXPECT_NE(choice.reason.find(part), std::string::npos) << choice.reason;
    // Without the stable address, the longest-lived global one that is not a privacy address.
    ASSERT_TRUE(run({"/usr/sbin/ip", "-6", "addr", "del", "2001:db8:2::30/64", "dev", "v0"}));
    EXPECT_EQ(sources::ipv6OfDefaultRoute(true).address, "2001:db8:1::10");
    // Documentation addresses count only where private ones are accepted.
    EXPECT_EQ(sources::ipv6OfDefaultRoute(false).address, "");
    ASSERT_TRUE(
        run({"/usr/sbin/ip", "-6", "addr", "add", "2001:db8:2::30/64", "dev", "v0", "nodad"}));
}

TEST_F(NamesIpv6, TheChosenAddressReachesTheZone) {
    if (namestest::peersDir().empty())
        GTEST_SKIP() << "run through with-servers.sh";
    names::Name n = namestest::dnsName("v6.example.test");
    n.ipv4 = false;
    n.ipv6 = true;
    names::Updater updater(namestest::peersDir() + "/v6.state");
    updater.setNames({n});
    const sources::Ipv6Choice choice = sources::ipv6OfDefaultRoute(true);
    ASSERT_EQ(choice.address, "2001:db8:2::30");
    const auto out = updater.run({"", choice.address, choice.reason}, false, names::Settings{},
                                 std::time(nullptr));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].answer.verdict, names::Verdict::Accepted) << out[0].answer.words;
    EXPECT_EQ(namestest::dig("v6.example.test", "AAAA"), "2001:db8:2::30");
}

} // namespace
