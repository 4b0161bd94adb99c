// The real network components against real peers inside the test's own network namespace:
// Socket1 against nginx and scripted peers, TimeClient1 against inetd's time service and
// scripted peers, FtpClient1 against pyftpdlib.
#include "outside/ftp/ftp_client.h"
#include "outside/socket/kept_connections.h"
#include "outside/socket/socket.h"
#include "outside/timeclient/rfc868.h"
#include "outside/timeclient/time_client.h"
#include "tests/peers/peers.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

namespace {

using namespace vt;
using namespace std::chrono;
using peers::ScriptedPeer;

// The namespace's addresses (netns-run --addr): servers listen on the first; nothing
// listens on the second unless a test says so.
const std::string kServer = "192.0.2.10";
// Used both as a refused destination (nothing listening) and as the address where ScriptedPeer
// instances listen.
const std::string kOther = "198.51.100.7";

class Namespace : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_TRUE(peers::setHosts("127.0.0.1\tlocalhost\n" + kServer +
                                    "\twww.example.test vthost\n" + kOther + "\tgw.example.test\n"))
            << "run this test through tests/peers/netns-run";
    }
};
// Registered during static initialisation so that gtest runs SetUp before the first test; gtest
// owns the environment object.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Namespace);

// Everything one fetch over Socket1 gives.
struct Fetch {
    bool connected = false;
    int written = 0;
    std::string text;
    bool eof = false;
    bool stillConnected = false;
};

// Connects, writes the request once, then reads at most 1024 bytes per call until end of data, a
// lost connection or the bound. If the host cannot be set or the connection fails, it returns a
// Fetch with connected false and everything else at its defaults.
Fetch fetch(const std::string& host, int port, const std::string& request,
            net::SocketTimeouts t = {}, milliseconds bound = milliseconds(5000)) {
    Fetch f;
    auto s = net::makeSocket(t);
    s->configure(2, true, true, 1024, 6, 1);
    s->setRemotePort(port);
    if (!s->setHostName(host) || !s->connect())
        return f;
    f.connected = s->isConnected();
    f.written = s->write(request, static_cast<int>(request.size()));
    const auto end = steady_clock::now() + bound;
    std::string chunk;
    while (!s->isEof() && s->isConnected() && steady_clock::now() < end) {
        // Each read must respect its 1024-byte limit; only positive counts add the chunk.
        const int n = s->read(chunk, 1024);
        EXPECT_LE(n, 1024);
        if (n > 0)
            f.text += chunk;
    }
    f.eof = s->isEof();
    f.stillConnected = s->isConnected();
    return f;
}

// 300 lines make a page far longer than one 1024-byte read, so the equality checks that many reads
// join without loss or duplication.
TEST(Socket, FetchesADocumentFromNginxByteForByte) {
    peers::TempDir www;
    std::string page;
    for (int i = 0; i < 300; ++i)
        page += "line " + std::to_string(i) + " of a page larger than one read\n";
    ASSERT_TRUE(peers::writeFile(www.file("dir/page.html"), page));
    peers::Nginx nginx(kServer, 80, www.path());
    ASSERT_TRUE(nginx.ready());

    const Fetch f = fetch("www.example.test", 80, "GET /dir/page.html\r\n");
    EXPECT_TRUE(f.connected);
    // "GET /dir/page.html\r\n" is 4 + 14 + 2 = 20 bytes, all written at once.
    EXPECT_EQ(f.written, 20);
    EXPECT_TRUE(f.eof);
    EXPECT_TRUE(f.stillConnected); // an orderly end of data is not a lost connection
    EXPECT_EQ(f.text, page);
}

// Empty and unresolvable hosts are refused. connect without a usable host fails, and write on an
// unconnected socket gives -1.
TEST(Socket, HostsThatCannotBeUsedAndRefusedConnections) {
    auto s = net::makeSocket();
    s->setRemotePort(80);
    EXPECT_FALSE(s->setHostName(""));
    EXPECT_FALSE(s->setHostName("nowhere.example.test")); // not in the hosts file
    EXPECT_FALSE(s->connect());
    EXPECT_FALSE(s->isConnected());
    EXPECT_EQ(s->write("GET /\r\n", 7), -1);

    ASSERT_TRUE(s->setHostName(kOther)); // a dotted address is taken as it is
    const auto start = steady_clock::now();
    EXPECT_FALSE(s->connect()); // nothing listens there
    // A refused connection must fail within 2 s, not wait out a long timeout.
    EXPECT_LT(steady_clock::now() - start, seconds(2));
    EXPECT_FALSE(s->isConnected());
}

TEST(Socket, PeersThatResetStallOrNeverStop) {
    {
        // A reset after partial data counts as neither end of data nor a live connection.
        ScriptedPeer peer(kOther, 80, ScriptedPeer::Mode::Reset, "partial");
        ASSERT_TRUE(peer.ready());
        const Fetch f = fetch(kOther, 80, "GET /\r\n");
        EXPECT_TRUE(f.connected);
        EXPECT_FALSE(f.eof);
        EXPECT_FALSE(f.stillConnected);
    }
    {
        ScriptedPeer peer(kOther, 80, ScriptedPeer::Mode::Stall);
        // With a 200 ms read timeout and a 1000 ms loop bound, a peer that never sends must leave
        // the whole fetch under 3 s with no text.
        net::SocketTimeouts t;
        t.read = milliseconds(200);
        const auto start = steady_clock::now();
        const Fetch f = fetch(kOther, 80, "GET /\r\n", t, milliseconds(1000));
        EXPECT_TRUE(f.connected);
        EXPECT_TRUE(f.text.empty());
        EXPECT_FALSE(f.eof);
        EXPECT_LT(steady_clock::now() - start, seconds(3)); // every read wait is bounded
    }
    {
        // An endless peer yields more than its 4096-byte pattern within 500 ms and never reaches
        // end of data, so the loop bound ends the fetch.
        ScriptedPeer peer(kOther, 80, ScriptedPeer::Mode::Endless, std::string(4096, 'x'));
        const Fetch f = fetch(kOther, 80, "GET /\r\n", {}, milliseconds(500));
        EXPECT_GT(f.text.size(), 4096u);
        EXPECT_FALSE(f.eof);
    }
}

TEST(TimeClient, AsksInetdsTimeService) {
    peers::TimeService service(kServer);
    ASSERT_TRUE(service.ready());
    auto recorder = std::make_shared<timeproto::RecordingClockSetter>();
    auto client = timeproto::makeTimeClient(recorder);
    // Before any successful query there is no time to set, so setClock fails.
    EXPECT_FALSE(client->setClock()); // nothing asked yet
    client->setPort(37);
    client->setHostName("vthost");
    ASSERT_TRUE(client->query());
    const std::int64_t now = std::time(nullptr);
    ASSERT_TRUE(client->lastUnixTime());
    EXPECT_NEAR(static_cast<double>(*client->lastUnixTime()), static_cast<double>(now), 3);

    // The client's GMT and local strings must equal strftime's "%H:%M:%S" of the same received
    // time.
    const std::time_t t = static_cast<std::time_t>(*client->lastUnixTime());
    std::tm utc{}, local{};
    gmtime_r(&t, &utc);
    localtime_r(&t, &local);
    char gmt[16], loc[16];
    std::strftime(gmt, sizeof gmt, "%H:%M:%S", &utc);
    std::strftime(loc, sizeof loc, "%H:%M:%S", &local);
    EXPECT_EQ(client->gmtTime(), gmt);
    EXPECT_EQ(client->localTime(), loc);

    // setClock passes the received time to the recorder exactly once.
    ASSERT_TRUE(client->setClock());
    ASSERT_EQ(recorder->calls.size(), 1u);
    EXPECT_NEAR(static_cast<double>(recorder->calls[0]), static_cast<double>(now), 3);
}

TEST(TimeClient, FailingServersEndWithinTheBoundAndLeaveNothing) {
    struct Case {
        const char* what;
        ScriptedPeer::Mode mode;
        std::string reply;
        bool ok;
    };
    // The time service sends a 32-bit count; four holds it most significant byte first. 2085978496
    // mod 86400 = 23296 s = 06:28:16, the expected GMT string.
    const std::uint32_t v = timeproto::timeValueFromUnix(2085978496); // the 2036 wrap
    const std::string four{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    // Short or empty replies and silence must fail. A reply of four bytes succeeds, even when more
    // bytes keep coming after them.
    const Case cases[] = {
        {"two bytes then close", ScriptedPeer::Mode::Greet, "\x01\x02", false},
        {"nothing then close", ScriptedPeer::Mode::Greet, "", false},
        {"silence", ScriptedPeer::Mode::Stall, "", false},
        {"endless bytes", ScriptedPeer::Mode::Flood, four, true},
        {"four bytes after the wrap", ScriptedPeer::Mode::Greet, four, true},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer(kOther, 37, c.mode, c.reply);
        ASSERT_TRUE(peer.ready()) << c.what;
        timeproto::QueryTimeouts t;
        // The 800 ms answer bound keeps each case, silence included, under 3 s.
        t.answer = milliseconds(800);
        auto client = timeproto::makeTimeClient(nullptr, t);
        client->setPort(37);
        client->setHostName(kOther);
        const auto start = steady_clock::now();
        EXPECT_EQ(bool(client->query()), c.ok) << c.what;
        EXPECT_LT(steady_clock::now() - start, seconds(3)) << c.what;
        // A failed query leaves no stored time and an empty GMT string.
        ASSERT_EQ(client->lastUnixTime().has_value(), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(*client->lastUnixTime(), 2085978496) << c.what;
            EXPECT_EQ(client->gmtTime(), "06:28:16") << c.what;
        } else {
            EXPECT_EQ(client->gmtTime(), "") << c.what;
        }
    }
    // Refused and unknown hosts fail at once.
    auto client = timeproto::makeTimeClient(nullptr);
    client->setHostName(kOther);
    EXPECT_FALSE(client->query());
    client->setHostName("nowhere.example.test");
    EXPECT_FALSE(client->query());
}

class Ftp : public ::testing::Test {
  protected:
    // The server's home gets site/sub before each test, and the local page that every upload sends
    // is written.
    void SetUp() override {
        std::filesystem::create_directories(home.file("site/sub"));
        ASSERT_TRUE(peers::writeFile(local.file("upload.html"), "<p>uploaded page</p>\n"));
    }
    std::unique_ptr<hosted::FtpClient> client(const std::string& host,
                                              const std::string& password) {
        auto c = ftp::makeFtpClient();
        c->setMode(true);
        c->setHostName(host);
        c->setUserName("vtuser");
        c->setPassword(password);
        return c;
    }
    // Uploads the local page to remote (under the start directory) with a fresh client, as
    // each upload of the cycle does through a freshly loaded Form2.
    bool upload(const std::string& host, const std::string& remote) {
        auto c = client(host, password);
        if (!c->login())
            return false;
        const bool stored =
            bool(c->storeFile(c->startDirectory() + "/" + remote, local.file("upload.html")));
        EXPECT_TRUE(c->logout());
        return stored;
    }
    // Counts "logged in." entries in the server log, searching again from one past each match so
    // that each entry counts once.
    static int logins(const peers::FtpServer& server) {
        const std::string log = server.log();
        int n = 0;
        for (auto at = log.find("logged in."); at != std::string::npos;
             at = log.find("logged in.", at + 1))
            ++n;
        return n;
    }
    // A distinctive password, so that its absence from server logs and error texts can be checked
    // by substring search.
    const std::string password = "pw-Qx7!never-shown";
    peers::TempDir home, local;
};

TEST_F(Ftp, UploadsIntoASubFolderOfTheStartDirectory) {
    peers::FtpServer server(kServer, 21, "vtuser", password, home.path());
    ASSERT_TRUE(server.ready());
    auto c = client("www.example.test", password);
    ASSERT_TRUE(c->login());
    // The start directory is "", so the remote path becomes "/site/sub/page one.html", with a
    // space in the name.
    EXPECT_EQ(c->startDirectory(), ""); // the entry path "/" without its trailing "/"
    const std::string remote = c->startDirectory() + "/" + "site/sub/" + "page one.html";
    ASSERT_TRUE(c->storeFile(remote, local.file("upload.html")));
    EXPECT_TRUE(c->logout());
    EXPECT_EQ(peers::readFile(home.file("site/sub/page one.html")), "<p>uploaded page</p>\n");
    EXPECT_EQ(server.log().find(password), std::string::npos);
}

TEST_F(Ftp, OneLoginPerAccountWhileConnectionsAreKept) {
    peers::FtpServer server(kServer, 21, "vtuser", password, home.path());
    peers::TempDir otherHome;
    peers::FtpServer other(kServer, 2121, "vtuser", password, otherHome.path());
    ASSERT_TRUE(server.ready() && other.ready());
    std::filesystem::create_directories(otherHome.file("site"));
    {
        // While the KeepConnections object lives, uploads to the same server reuse one session, so
        // three uploads give one login.
        net::KeepConnections cycle;
        // Each upload is its own transfer with its own result, over the first login.
        for (const char* page : {"site/a.html", "site/b.html", "site/c.html"})
            EXPECT_TRUE(upload(kServer, page)) << page;
        EXPECT_EQ(logins(server), 1);
        // Another server has a session of its own.
        EXPECT_TRUE(upload(kServer + ":2121", "site/a.html"));
        EXPECT_EQ(logins(other), 1);
        // A failure ends the session: the next upload logs in again.
        EXPECT_FALSE(upload(kServer, "nofolder/x.html"));
        EXPECT_EQ(logins(server), 1);
        EXPECT_TRUE(upload(kServer, "site/d.html"));
        EXPECT_EQ(logins(server), 2);
    }
    // Outside a cycle every upload logs in and out, as always.
    EXPECT_TRUE(upload(kServer, "site/e.html"));
    EXPECT_TRUE(upload(kServer, "site/f.html"));
    EXPECT_EQ(logins(server), 4);
    for (const char* page : {"a", "b", "c", "d", "e", "f"})
        EXPECT_EQ(peers::readFile(home.file(std::string("site/") + page + ".html")),
                  "<p>uploaded page</p>\n")
            << page;
    EXPECT_EQ(server.log().find(password), std::string::npos);
}

TEST_F(Ftp, FailuresAreReportedWithoutThePassword) {
    peers::FtpServer server(kServer, 21, "vtuser", password, home.path());
    ASSERT_TRUE(server.ready());
    {
        // A failed login must not echo the password, and storeFile after a failed login fails.
        auto c = client(kServer, "wrong-" + password);
        auto r = c->login();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text.find(password), std::string::npos) << r.error().text;
        EXPECT_FALSE(c->storeFile("/site/x.html", local.file("upload.html")));
    }
    {
        auto c = client(kServer, password);
        ASSERT_TRUE(c->login());
        // A folder that is not there is not made: the upload fails and says so.
        auto r = c->storeFile("/nofolder/x.html", local.file("upload.html"));
        EXPECT_FALSE(r);
        EXPECT_NE(r.error().text.find("/nofolder/x.html"), std::string::npos);
        EXPECT_FALSE(c->storeFile("/site/x.html", local.file("missing.html")));
        EXPECT_FALSE(std::filesystem::exists(home.file("site/x.html")));
    }
    {
        // With nothing listening on port 21 of kOther, login must fail within 3 s.
        auto c = client(kOther, password); // nothing listens there
        const auto start = steady_clock::now();
        EXPECT_FALSE(c->login());
        EXPECT_LT(steady_clock::now() - start, seconds(3));
    }
    {
        // Credentials typed into the server field never reach an error text.
        auto c = client(std::string("ftp://vtuser:") + password + "@" + kOther, password);
        auto r = c->login();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text.find(password), std::string::npos) << r.error().text;
        EXPECT_NE(r.error().text.find(kOther), std::string::npos) << r.error().text;
    }
    {
        // A server that accepts and never greets: the login ends at its bound.
        ScriptedPeer silent(kOther, 21, ScriptedPeer::Mode::Stall);
        ASSERT_TRUE(silent.ready());
        // A 1 s response bound and a 2 s login bound must end the login against a silent peer
        // within 4 s.
        ftp::FtpTimeouts t;
        t.response = std::chrono::seconds(1);
        t.login = std::chrono::seconds(2);
        auto c = ftp::makeFtpClient(t);
        c->setHostName(kOther);
        c->setUserName("vtuser");
        c->setPassword(password);
        const auto start = steady_clock::now();
        EXPECT_FALSE(c->login());
        EXPECT_LT(steady_clock::now() - start, seconds(4));
    }
    // A URL with a scheme, an unresolvable name and an empty host each make login fail.
    for (const char* host : {"http://www.example.test", "nowhere.example.test", ""}) {
        auto c = client(host, password);
        EXPECT_FALSE(c->login()) << host;
    }
}

} // namespace
