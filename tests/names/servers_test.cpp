// Updates against real servers in the test's own network namespace (with-servers.sh): BIND 9
// as the zone's primary, checked with DNS queries (dig), and the HTTP update protocol's server
// behind nginx with a test CA, checked by the requests it logged.
#include "names/store.h"
#include "names/transport.h"
#include "names/updater.h"
#include "tests/names/peers.h"
#include "tests/peers/peers.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace vt;
using namespace vt::names;
using namespace vt::namestest;
using namespace std::chrono_literals;

namespace {

// Each line of the log the HTTP peer writes under peersDir(). A missing file yields an empty list,
// since getline fails on an unopened stream.
std::vector<std::string> requests() {
    std::vector<std::string> out;
    std::ifstream in(peersDir() + "/http/requests.log");
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Counts lines containing part, each line at most once.
int count(const std::vector<std::string>& lines, const std::string& part) {
    int n = 0;
    for (const std::string& l : lines)
        n += l.find(part) != std::string::npos;
    return n;
}

// A UDP peer on 192.0.2.53:port that answers every question with a bare NOERROR header (no
// signature), or with nothing at all.
class FakeDns {
  public:
    // SO_RCVTIMEO of 100 ms makes recvfrom return regularly, so the loop sees stop_ and the
    // destructor's join ends within about that time. If bind fails, the constructor returns before
    // starting a thread, and the destructor only closes the socket.
    FakeDns(int port, bool answer) : answer_(answer) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, "192.0.2.53", &a.sin_addr);
        timeval t{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return;
        thread_ = std::thread([this] {
            while (!stop_) {
                char buf[4096];
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n =
                    ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                // Datagrams shorter than the 12-byte DNS header are ignored, and with answer_
                // false every question goes unanswered.
                if (n < 12 || !answer_)
                    continue;
                // The reply copies the query's 16-bit id, sets the response bit (0x80) and keeps
                // the opcode bits (0x78) of the third byte. Everything else is zero: rcode
                // NOERROR, no records and so no TSIG signature.
                char reply[12] = {buf[0], buf[1], static_cast<char>(0x80 | (buf[2] & 0x78)), 0};
                ::sendto(fd_, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), len);
            }
        });
    }
    // The thread is stopped and joined before the socket closes, so recvfrom never runs on a
    // closed descriptor.
    ~FakeDns() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }

  private:
    int fd_ = -1;
    bool answer_;
    // Atomic because the destructor writes it while the thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class NamesServers : public ::testing::Test {
  protected:
    void SetUp() override {
        // Without the peers' directory, no servers are running, so every test here is skipped.
        if (peersDir().empty())
            GTEST_SKIP() << "run through tests/peers/netns-run ... with-servers.sh";
    }
};

// For each key and algorithm, the first and then the second address is sent for each family, and a
// DNS query must show only the latest. An empty zone is found from the SOA, and a zone with a
// trailing dot works like one without. findZone then shows that a name several labels deep
// resolves to example.test.
TEST_F(NamesServers, DnsUpdatesSetAndReplaceBothFamilies) {
    struct Case {
        const char* host;
        const char* key;
        const char* algorithm;
        const char* zone;
    } cases[] = {
        {"home.example.test", "tsig", "hmac-sha256", ""}, // the zone found from the SOA
        {"cam.example.test", "sha512", "hmac-sha512", "example.test"},
        {"old.example.test", "sha1", "hmac-sha1", "example.test."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        Name n = dnsName(c.host, c.key, c.algorithm);
        n.zone = c.zone;
        for (const auto& [family, first, second] :
             {std::tuple{Family::V4, "198.51.100.7", "198.51.100.8"},
              std::tuple{Family::V6, "2001:db8::7", "2001:db8::8"}}) {
            for (const char* address : {first, second}) {
                // The 5 s bound limits the whole exchange with the server.
                const Answer a = dnsUpdate({n, family, address}, 5s);
                EXPECT_EQ(a.verdict, Verdict::Accepted) << a.words;
                // The set holds the new address alone: the old one was replaced.
                EXPECT_EQ(dig(c.host, recordType(family)), address);
            }
        }
    }
    auto zone = findZone("192.0.2.53", 53, "deep.in.example.test", 5s);
    ASSERT_TRUE(zone.ok()) << zone.error().text;
    EXPECT_EQ(zone.value(), "example.test");
}

TEST_F(NamesServers, DnsRefusalsAreReportedAndStopTheEntry) {
    // This sets the A record first, so the end can show that none of the refused updates changed
    // it.
    ASSERT_EQ(dnsUpdate({dnsName("refused.example.test"), Family::V4, "198.51.100.1"}, 5s).verdict,
              Verdict::Accepted);
    struct Case {
        const char* what;
        std::function<void(Name&)> change;
        Family family;
        const char* code;
    } cases[] = {
        {"a key the zone does not accept",
         [](Name& n) {
             // A key the server knows but the zone's policy does not accept, read from the peers'
             // directory.
             n.keyName = firstLineOf(peersDir() + "/dns/wrong.name");
             n.secret = firstLineOf(peersDir() + "/dns/wrong.secret");
         },
         Family::V4, "REFUSED"},
        {"a wrong secret", [](Name& n) { n.secret = "c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0"; },
         Family::V4, "BADSIG"},
        {"a key the server does not know", [](Name& n) { n.keyName = "nobody.example.test"; },
         Family::V4, "BADKEY"},
        {"the algorithm of another key", [](Name& n) { n.algorithm = "hmac-sha512"; }, Family::V4,
         "BADKEY"},
        {"a type outside the policy", [](Name& n) { n.host = "v4only.example.test"; }, Family::V6,
         "REFUSED"},
        {"a name outside the zone",
         [](Name& n) {
             n.host = "home.elsewhere.test";
             n.zone = "example.test";
         },
         Family::V4, "NOTZONE"},
        {"a zone the server does not serve", [](Name& n) { n.host = "home.elsewhere.test"; },
         Family::V4, "no zone"},
    };
    for (const Case& c : cases) {
        Name n = dnsName("refused.example.test");
        c.change(n);
        const Answer a =
            dnsUpdate({n, c.family, c.family == Family::V4 ? "203.0.113.9" : "2001:db8::9"}, 5s);
        EXPECT_EQ(a.verdict, Verdict::Permanent) << c.what << ": " << a.words;
        // The expected text must appear in both the code and the words, so the user sees it.
        EXPECT_NE(a.code.find(c.code), std::string::npos) << c.what << ": " << a.code;
        EXPECT_NE(a.words.find(c.code), std::string::npos) << c.what << ": " << a.words;
    }
    EXPECT_EQ(dig("refused.example.test", "A"), "198.51.100.1");
    EXPECT_EQ(dig("v4only.example.test", "AAAA"), "");
}

TEST_F(NamesServers, AnUnsignedAnswerIsNotTakenAsDone) {
    // The peer answers NOERROR without a signature, which must be transient and "unsigned", not
    // accepted.
    FakeDns fake(5353, true);
    Name n = dnsName("home.example.test");
    n.port = 5353;
    n.zone = "example.test";
    const Answer a = dnsUpdate({n, Family::V4, "198.51.100.99"}, 2s);
    EXPECT_EQ(a.verdict, Verdict::Transient) << a.words;
    EXPECT_EQ(a.code, "unsigned");
}

TEST_F(NamesServers, AServerGoneIsBoundedAndTriedAgainLater) {
    {
        Name closed = dnsName("home.example.test");
        // With nothing listening, the refusal comes back at once, well inside the 5 s bound, and
        // the words say "refused".
        closed.port = 5354; // nothing listens there
        const auto t0 = std::chrono::steady_clock::now();
        const Answer a = dnsUpdate({closed, Family::V4, "198.51.100.99"}, 5s);
        EXPECT_EQ(a.verdict, Verdict::Transient);
        EXPECT_NE(a.words.find("refused"), std::string::npos) << a.words;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    }
    {
        FakeDns silent(5355, false);
        Name n = dnsName("home.example.test");
        n.port = 5355;
        const auto t0 = std::chrono::steady_clock::now();
        // The silent peer never answers, so the try lasts the full 1 s bound and must not run much
        // past it.
        const Answer a = dnsUpdate({n, Family::V4, "198.51.100.99"}, 1s);
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(a.verdict, Verdict::Transient);
        EXPECT_NE(a.words.find("no answer from 192.0.2.53 port 5355 in 1 s"), std::string::npos)
            << a.words;
        EXPECT_GE(took, 1s);
        EXPECT_LT(took, 1500ms);
    }
    // The whole road: the server stops answering, the try fails within its bound, the entry
    // waits, the server is back and the next due run sends.
    const pid_t named = std::stoi(firstLineOf(peersDir() + "/dns/named.pid"));
    Updater updater(peersDir() + "/gone.state");
    Name n = dnsName("gone.example.test");
    updater.setNames({n});
    Settings s;
    // A 1 s bound keeps the failing run short, and the words then say "in 1 s".
    s.dnsBound = 1s;
    ASSERT_EQ(::kill(named, SIGSTOP), 0);
    const std::int64_t now = std::time(nullptr);
    auto out = updater.run({"198.51.100.42", "", ""}, false, s, now);
    ::kill(named, SIGCONT);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].answer.verdict, Verdict::Transient);
    EXPECT_NE(out[0].answer.words.find("in 1 s"), std::string::npos) << out[0].answer.words;
    // One failure with the default first wait of 60 s sets the next try to now + 60, so the run at
    // now + 30 sends nothing and the run at now + 61 sends.
    EXPECT_EQ(factOf(updater.state(), n, Family::V4).nextTry, now + 60);
    EXPECT_TRUE(updater.run({"198.51.100.42", "", ""}, false, s, now + 30).empty());
    out = updater.run({"198.51.100.42", "", ""}, false, s, now + 61);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].answer.verdict, Verdict::Accepted) << out[0].answer.words;
    EXPECT_EQ(dig("gone.example.test", "A"), "198.51.100.42");
}

// The first updater sends both families (2 updates) and then nothing, as the server already has
// them. A second updater on the same state file sends nothing either. The server's update counter
// must grow by exactly 2 across all three runs.
TEST_F(NamesServers, ARestartSendsNothingTheServerHas) {
    const std::string state = peersDir() + "/restart.state";
    Name n = dnsName("restart.example.test");
    n.ipv6 = true;
    const Addresses now{"198.51.100.20", "2001:db8::20", ""};
    const int before = dnsUpdates();
    {
        Updater first(state);
        first.setNames({n});
        // The entry carries IPv6 here, so one update goes out for each family.
        EXPECT_EQ(first.run(now, false, Settings{}, std::time(nullptr)).size(), 2u);
        EXPECT_TRUE(first.run(now, false, Settings{}, std::time(nullptr)).empty());
    }
    Updater second(state); // the program started again
    second.setNames({n});
    EXPECT_TRUE(second.run(now, false, Settings{}, std::time(nullptr)).empty());
    EXPECT_EQ(dnsUpdates() - before, 2);
    EXPECT_EQ(dig("restart.example.test", "AAAA"), "2001:db8::20");
}

TEST_F(NamesServers, TheHttpProtocolsAnswers) {
    // The HTTP peer gives these hosts the canned answer or status listed, so each protocol code
    // can be produced on demand.
    peers::writeFile(peersDir() + "/http/answers.json", R"({
        "abuse.example.test": "abuse", "agent.example.test": "badagent",
        "num.example.test": "numhost", "dnserr.example.test": "dnserr",
        "maint.example.test": "911", "busy.example.test": 503, "odd.example.test": "what?"})");
    struct Case {
        const char* host;
        const char* password;
        Verdict verdict;
        const char* code;
    } cases[] = {
        {"ok.example.test", "vt pass&1", Verdict::Accepted, "good"},
        {"ok.example.test", "vt pass&1", Verdict::Accepted, "nochg"},
        {"ok.example.test", "wrong", Verdict::Permanent, "badauth"},
        {"nodot", "vt pass&1", Verdict::Permanent, "notfqdn"},
        {"ok.elsewhere.test", "vt pass&1", Verdict::Permanent, "nohost"},
        {"num.example.test", "vt pass&1", Verdict::Permanent, "numhost"},
        {"abuse.example.test", "vt pass&1", Verdict::Permanent, "abuse"},
        {"agent.example.test", "vt pass&1", Verdict::Permanent, "badagent"},
        {"dnserr.example.test", "vt pass&1", Verdict::Transient, "dnserr"},
        {"maint.example.test", "vt pass&1", Verdict::Transient, "911"},
        {"busy.example.test", "vt pass&1", Verdict::Transient, "HTTP 503"},
        {"odd.example.test", "vt pass&1", Verdict::Transient, "unknown"},
    };
    for (const Case& c : cases) {
        Name n = httpName(c.host);
        n.secret = c.password;
        const Answer a = httpUpdate({n, Family::V4, "198.51.100.7"}, 10s);
        EXPECT_EQ(a.verdict, c.verdict) << c.host << ": " << a.words;
        EXPECT_EQ(a.code, c.code) << c.host << ": " << a.words;
    }
    // Basic authentication and the program's name went with each (good, nochg, badauth).
    EXPECT_EQ(count(requests(), "GET /nic/update?hostname=ok.example.test&myip=198.51.100.7 "
                                "user=vtuser agent=vantora/1.0"),
              3);
}

TEST_F(NamesServers, HttpOnlyWhenChangedAndOneFamilyPerRequest) {
    Updater updater(peersDir() + "/http.state");
    Name both = httpName("both.example.test");
    both.ipv6 = true;
    updater.setNames({both});
    const std::int64_t t = std::time(nullptr);
    // Two families give two requests. The same addresses a minute later send nothing, and only the
    // changed IPv4 address is sent at t + 120.
    EXPECT_EQ(updater.run({"198.51.100.30", "2001:db8::30", ""}, false, Settings{}, t).size(), 2u);
    EXPECT_TRUE(
        updater.run({"198.51.100.30", "2001:db8::30", ""}, false, Settings{}, t + 60).empty());
    EXPECT_EQ(updater.run({"198.51.100.31", "2001:db8::30", ""}, false, Settings{}, t + 120).size(),
              1u);
    const auto log = requests();
    EXPECT_EQ(count(log, "hostname=both.example.test"), 3);
    EXPECT_EQ(count(log, "hostname=both.example.test&myip=198.51.100.30 "), 1);
    EXPECT_EQ(count(log, "hostname=both.example.test&myip=2001%3Adb8%3A%3A30 "), 1);
    EXPECT_EQ(count(log, "hostname=both.example.test&myip=198.51.100.31 "), 1);
    // A comma would mean addresses of both families joined in one request.
    EXPECT_EQ(count(log, ","), 0); // never both families in one request
}

TEST_F(NamesServers, AbuseStopsTheEntryUntilItsSettingsChange) {
    peers::writeFile(peersDir() + "/http/answers.json", R"({"blocked.example.test": "abuse"})");
    Updater updater(peersDir() + "/abuse.state");
    Name n = httpName("blocked.example.test");
    updater.setNames({n});
    const std::int64_t t = std::time(nullptr);
    // abuse is permanent and stops the entry; out reports the stop along with the answer.
    auto out = updater.run({"198.51.100.40", "", ""}, false, Settings{}, t);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].stopped);
    EXPECT_NE(out[0].answer.words.find("abuse"), std::string::npos);
    // Neither a new address nor "Update now" reaches the server again.
    EXPECT_TRUE(updater.run({"198.51.100.41", "", ""}, false, Settings{}, t + 3600).empty());
    // Even with force, a stopped entry sends nothing, so the server logs a single request.
    EXPECT_TRUE(updater.run({"198.51.100.41", "", ""}, true, Settings{}, t + 7200).empty());
    EXPECT_EQ(count(requests(), "hostname=blocked.example.test"), 1);
    // A restart keeps the stop.
    Updater again(peersDir() + "/abuse.state");
    again.setNames({n});
    // The stop was saved in the state file, so a new updater keeps it.
    EXPECT_TRUE(again.run({"198.51.100.41", "", ""}, true, Settings{}, t + 7300).empty());
    // Changed settings try again.
    n.revision = newId();
    again.setNames({n});
    EXPECT_EQ(again.run({"198.51.100.41", "", ""}, false, Settings{}, t + 7400).size(), 1u);
    EXPECT_EQ(count(requests(), "hostname=blocked.example.test"), 2);
}

TEST_F(NamesServers, UrlTemplatesGetAndPost) {
    Name get = httpName("tmpl.example.test");
    get.method = Method::Template;
    get.user.clear();
    get.url = "https://dyn.example.test/set?h={name}&ip={address}&t={password}";
    // Success needs this text in the body; a wrong secret then gets HTTP 403, which is permanent.
    get.successText = "OK tmpl.example.test";
    EXPECT_EQ(httpUpdate({get, Family::V6, "2001:db8::50"}, 10s).verdict, Verdict::Accepted);
    get.secret = "wrong";
    const Answer refused = httpUpdate({get, Family::V4, "198.51.100.50"}, 10s);
    EXPECT_EQ(refused.verdict, Verdict::Permanent);
    EXPECT_EQ(refused.code, "HTTP 403");

    Name post = httpName("post.example.test");
    post.method = Method::Template;
    post.user.clear();
    post.url = "https://dyn.example.test/post";
    post.post = true;
    post.body = "h={name}&ip={address}&t={password}";
    // The POST's placeholders are filled in its body. The log shows user=-, as no basic
    // authentication goes with a template that has no user.
    post.successStatus = 200;
    EXPECT_EQ(httpUpdate({post, Family::V4, "198.51.100.51"}, 10s).verdict, Verdict::Accepted);
    const auto log = requests();
    EXPECT_EQ(count(log, "GET /set?h=tmpl.example.test&ip=2001%3Adb8%3A%3A50&t=vt%20pass%261"), 1);
    EXPECT_EQ(count(log, "POST /post user=- agent=vantora/1.0 "
                         "body=h=post.example.test&ip=198.51.100.51&t=vt%20pass%261"),
              1);
}

TEST_F(NamesServers, TheCertificateIsChecked) {
    const int before = static_cast<int>(requests().size());
    Name n = httpName("cert.example.test");
    // TLS fails before any request is sent, so the log must not grow, and the failure is transient
    // with words mentioning the certificate.
    n.url = "https://other.example.test"; // the same server, a name its certificate lacks
    const Answer a = httpUpdate({n, Family::V4, "198.51.100.60"}, 10s);
    EXPECT_EQ(a.verdict, Verdict::Transient);
    EXPECT_NE(a.words.find("certificate"), std::string::npos) << a.words;
    EXPECT_EQ(static_cast<int>(requests().size()), before);
}

} // namespace
