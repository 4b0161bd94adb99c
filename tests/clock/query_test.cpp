// NTP and NTS queries against real servers in the test's own network namespace: chrony (NTP,
// and NTS with a test CA; its key exchange names our relay as the NTP server, so answers can be
// altered on their way), our responder for a shifted clock and the answers chrony will not give
// on demand, and a TCP peer that never answers a key exchange. Nothing here sets a clock.
#include "outside/ntp/packet.h"
#include "outside/ntp/query.h"
#include "tests/clock/servers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using namespace vt;
using namespace std::chrono;

constexpr const char* kChrony = "192.0.2.123";
constexpr const char* kRelay = "192.0.2.124";
constexpr const char* kStalled = "192.0.2.125";
constexpr const char* kNtsName = "nts.example.test";

// What the relay does to chrony's answers.
enum class Tamper { Pass, FlipHeader, FlipSealed, Strip, ForgeFirst, Drop };
std::atomic<Tamper> tamper{Tamper::Pass};

std::vector<std::string> alter(const std::string& request, const std::string& answer) {
    if (answer.empty())
        return {};
    std::string a = answer;
    switch (tamper.load()) {
    case Tamper::Pass:
        return {a};
    case Tamper::FlipHeader:
        a[45] ^= 0x01; // the transmit timestamp's fraction
        return {a};
    case Tamper::FlipSealed:
        a[a.size() - 5] ^= 0x80; // inside the sealed cookies
        return {a};
    case Tamper::Strip:
        return {a.substr(0, ntp::kHeaderSize)}; // the same time, without authentication
    case Tamper::ForgeFirst: {
        // A forger who saw the request answers first, a day off, in plain NTP.
        testclock::Answer forged;
        forged.shiftNs = 86400LL * 1000000000;
        return {testclock::answerTo(request, forged), a};
    }
    case Tamper::Drop:
        return {};
    }
    return {a};
}

struct Peers {
    testclock::Chrony chrony{kChrony, kNtsName, kRelay};
    testclock::Relay relay{kRelay, kChrony, alter};
    peers::ScriptedPeer stalled{kStalled, 4460, peers::ScriptedPeer::Mode::Stall};
};
Peers* servers = nullptr;

ntp::QueryOptions fast(int samples = 4) {
    ntp::QueryOptions o;
    o.samples = samples;
    o.spacing = milliseconds(20);
    o.answer = milliseconds(500);
    o.resolve = milliseconds(2000);
    o.keyExchange = milliseconds(3000);
    return o;
}

ntp::QueryOptions nts(int samples = 4) {
    ntp::QueryOptions o = fast(samples);
    o.caFile = servers->chrony.caFile();
    return o;
}

class Query : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!servers)
            GTEST_SKIP() << "run this test through tests/peers/netns-run";
        ntp::forgetServers();
        tamper = Tamper::Pass;
    }
};

constexpr std::int64_t kMs = 1000000;

TEST_F(Query, ChronyOverNtpHasThisMachinesTime) {
    const auto m = ntp::queryNtp(kChrony, 123, fast());
    ASSERT_TRUE(m) << m.error().text;
    EXPECT_LT(std::llabs(m->offsetNs), 20 * kMs) << m->offsetNs;
    EXPECT_GE(m->delayNs, 0);
    EXPECT_LT(m->delayNs, 50 * kMs);
    EXPECT_EQ(m->stratum, 1);
    EXPECT_EQ(m->asked, 4);
    EXPECT_EQ(m->answered, 4);
    EXPECT_FALSE(m->authenticated);
    EXPECT_EQ(m->address, std::string(kChrony) + ":123");
}

TEST_F(Query, ShiftedClocksAreMeasured) {
    const std::int64_t shifts[] = {3600LL * 1000000000, -12345 * kMs, 250 * kMs,
                                   -86400LL * 1000000000 * 365};
    int n = 0;
    for (const std::int64_t shift : shifts) {
        const std::string addr = "192.0.2." + std::to_string(130 + n++);
        testclock::Responder r(addr, {.shiftNs = shift});
        ASSERT_TRUE(r.ready());
        const auto m = ntp::queryNtp(addr, 123, fast());
        ASSERT_TRUE(m) << m.error().text;
        EXPECT_LT(std::llabs(m->offsetNs - shift), 20 * kMs)
            << shift << " measured " << m->offsetNs;
        EXPECT_EQ(m->stratum, 2);
    }
}

// Each answer the client must not use: refused within the query's bound, and what the server
// asked for obeyed.
TEST_F(Query, UnusableAnswersAreRefusedInTime) {
    struct Case {
        const char* name;
        testclock::Answer answer;
        const char* reason;
        bool askAgain; // whether the next query sends requests again
    };
    const Case cases[] = {
        {"silent", {.silent = true}, "no answer in 500 ms to 4 request(s)", true},
        {"unsynchronised", {.leap = 3}, "not synchronised (leap 3, stratum 2)", true},
        {"stratum 16", {.stratum = 16}, "not synchronised (leap 0, stratum 16)", true},
        {"kiss INIT", {.stratum = 0, .kiss = "INIT"}, "kiss code INIT", true},
        {"kiss RATE", {.stratum = 0, .kiss = "RATE"}, "kiss code RATE", false},
        {"kiss DENY", {.stratum = 0, .kiss = "DENY"}, "kiss code DENY", false},
        {"kiss RSTR", {.stratum = 0, .kiss = "RSTR"}, "kiss code RSTR", false},
    };
    const auto o = fast();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string addr = "192.0.2." + std::to_string(140 + n++);
        testclock::Responder r(addr, c.answer);
        ASSERT_TRUE(r.ready());
        const auto start = steady_clock::now();
        const auto m = ntp::queryNtp(addr, 123, o);
        const auto took = steady_clock::now() - start;
        ASSERT_FALSE(m);
        EXPECT_NE(m.error().text.find(c.reason), std::string::npos) << m.error().text;
        EXPECT_LT(took, ntp::queryBound(o, false));
        const int sent = r.requests();
        // A kiss that ends the server's service ends the query at once.
        EXPECT_EQ(sent, c.askAgain ? 4 : 1);
        const auto again = ntp::queryNtp(addr, 123, o);
        EXPECT_FALSE(again);
        if (c.askAgain) {
            EXPECT_EQ(r.requests(), sent + 4);
        } else {
            EXPECT_EQ(r.requests(), sent) << "asked a server that said " << c.answer.kiss;
            EXPECT_NE(again.error().text.find(c.answer.kiss), std::string::npos)
                << again.error().text;
        }
    }
}

TEST_F(Query, NtsKeyExchangeOnceThenCookies) {
    // First query: key exchange, then four authenticated samples through the named NTP server.
    const auto first = ntp::queryNts(kNtsName, 4460, nts());
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_TRUE(first->authenticated);
    EXPECT_TRUE(first->keyExchanged);
    EXPECT_EQ(first->address, std::string(kRelay) + ":123");
    EXPECT_EQ(first->answered, 4);
    EXPECT_LT(std::llabs(first->offsetNs), 20 * kMs);
    // Three more queries use twelve cookies more than the eight the exchange gave: each answer
    // brings new ones, so no new exchange is needed.
    for (int i = 0; i < 3; ++i) {
        const auto next = ntp::queryNts(kNtsName, 4460, nts());
        ASSERT_TRUE(next) << next.error().text;
        EXPECT_FALSE(next->keyExchanged) << i;
        EXPECT_TRUE(next->authenticated);
    }
}

TEST_F(Query, NtsNeverUsesAnAnswerThatDoesNotAuthenticate) {
    struct Case {
        const char* name;
        Tamper tamper;
    };
    const Case refused[] = {
        {"a byte of the header changed", Tamper::FlipHeader},
        {"a byte of the sealed part changed", Tamper::FlipSealed},
        {"the authentication taken off", Tamper::Strip},
    };
    // A session with cookies first, so that each case also shows that a stale-looking session
    // is replaced by a new exchange, which fails the same way.
    ASSERT_TRUE(ntp::queryNts(kNtsName, 4460, nts(1)));
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        tamper = c.tamper;
        const auto m = ntp::queryNts(kNtsName, 4460, nts(2));
        ASSERT_FALSE(m) << "offset " << m->offsetNs;
        EXPECT_NE(m.error().text.find("refused"), std::string::npos) << m.error().text;
    }
    // A forged answer that arrives before the real one is passed over; the real one is used.
    tamper = Tamper::ForgeFirst;
    const auto m = ntp::queryNts(kNtsName, 4460, nts(2));
    ASSERT_TRUE(m) << m.error().text;
    EXPECT_LT(std::llabs(m->offsetNs), 20 * kMs);
}

TEST_F(Query, NtsKeyExchangeRefusals) {
    peers::TempDir other;
    const std::string otherCa = testclock::makeCa(other.file("ca"), {kNtsName});
    ASSERT_FALSE(otherCa.empty());
    struct Case {
        const char* name;
        std::string host, caFile;
        const char* reason;
    };
    const Case cases[] = {
        {"a certificate of another CA", kNtsName, otherCa, "certificate was refused"},
        {"the system's store", kNtsName, "", "certificate was refused"},
        {"a name the certificate does not hold", kChrony, servers->chrony.caFile(),
         "certificate was refused"},
        {"a server that never answers", kStalled, servers->chrony.caFile(), "timed out"},
        {"no server", "192.0.2.126", servers->chrony.caFile(), "could not connect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = nts();
        o.caFile = c.caFile;
        const auto start = steady_clock::now();
        const auto m = ntp::queryNts(c.host, 4460, o);
        ASSERT_FALSE(m);
        EXPECT_NE(m.error().text.find(c.reason), std::string::npos) << m.error().text;
        EXPECT_LT(steady_clock::now() - start, o.keyExchange + milliseconds(1000));
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<Peers> started;
    if (std::getenv("VT_NETNS_HOSTS")) {
        peers::setHosts(std::string("127.0.0.1\tlocalhost\n") + kChrony + "\t" + kNtsName + "\n");
        started = std::make_unique<Peers>();
        if (!started->chrony.ready() || !started->relay.ready() || !started->stalled.ready()) {
            std::fprintf(stderr, "the servers did not start:\n%s\n", started->chrony.log().c_str());
            return 1;
        }
        servers = started.get();
    }
    return RUN_ALL_TESTS();
}
