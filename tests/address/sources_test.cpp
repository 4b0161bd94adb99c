// The address sources against real peers inside the test's own network namespace (netns-run
// with 198.20.77.1 on lo and a default route): the default route's interface, nginx echoing
// the caller's address over HTTP and HTTPS (a CA the test makes), and the bad answers: no
// address, a 1 GiB body, a stall, garbage, a refused certificate, a private address; the router
// source with no router at all; and the dialer's address events.
#include "outside/dialer/dialer.h"
#include "publish/sources/sources.h"
#include "tests/peers/peers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace vt;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

const std::string kHome = "198.20.77.1"; // a public address on lo

bool ip(const std::string& args) {
    return std::system(("ip " + args + " 2>/dev/null").c_str()) == 0;
}

// nginx with the echo locations over HTTP (80) and HTTPS (443, the test CA's certificate for
// echo.example.test), and a 1 GiB file that is sparse on disk (never stored whole).
class EchoServer {
  public:
    EchoServer() {
        const std::string d = dir_.path();
        fs::create_directories(d + "/logs");
        fs::create_directories(d + "/tmp");
        fs::create_directories(d + "/www");
        ca_ = d + "/tls/ca.pem";
        const std::string script =
            std::string(std::getenv("VT_ADDRESS_DIR")) + "/../peers/tls-ca.sh";
        tls_ = std::system(
                   ("sh " + script + " " + d + "/tls echo.example.test >/dev/null").c_str()) == 0;
        {
            std::ofstream big(d + "/www/big.txt", std::ios::binary);
            big << kHome << "\n";
        }
        fs::resize_file(d + "/www/big.txt", 1ull << 30);
        {
            std::ofstream none(d + "/www/bignone.txt", std::ios::binary);
            none << "nothing here\n";
        }
        fs::resize_file(d + "/www/bignone.txt", 1ull << 30);
        std::string conf = "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + d +
                           "/nginx.pid;\nerror_log " + d +
                           "/logs/error.log info;\n"
                           "events { worker_connections 64; }\nhttp {\n  access_log off;\n";
        for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf += std::string("  ") + t + "_temp_path " + d + "/tmp/" + t + ";\n";
        const std::string locations =
            "    root " + d +
            "/www;\n"
            "    location = /ip { default_type text/plain; return 200 \"$remote_addr\\n\"; }\n"
            "    location = /none { default_type text/plain; return 200 \"no address here\\n\"; }\n"
            "    location = /gone { return 404; }\n";
        conf += "  server {\n    listen " + kHome + ":80;\n" + locations + "  }\n";
        conf += "  server {\n    listen " + kHome + ":443 ssl;\n    ssl_certificate " + d +
                "/tls/server.pem;\n    ssl_certificate_key " + d + "/tls/server.key;\n" +
                locations + "  }\n}\n";
        peers::writeFile(d + "/nginx.conf", conf);
        child_ =
            peers::Child({"/usr/sbin/nginx", "-c", d + "/nginx.conf", "-p", d}, d + "/stderr.log");
        ready_ = tls_ && peers::waitForPort(kHome, 80) && peers::waitForPort(kHome, 443);
    }
    bool ready() const { return ready_; }
    const std::string& ca() const { return ca_; }

  private:
    peers::TempDir dir_;
    peers::Child child_;
    std::string ca_;
    bool tls_ = false, ready_ = false;
};

class Sources : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("VT_NETNS_HOSTS"))
            GTEST_SKIP() << "run through tests/peers/netns-run";
        ASSERT_TRUE(
            peers::setHosts("127.0.0.1\tlocalhost\n" + kHome + "\techo.example.test vthost\n"));
    }
};

TEST_F(Sources, InterfacesFollowTheDefaultRoute) {
    sources::Settings s;
    sources::Outcome o = sources::fromInterfaces(s);
    EXPECT_EQ(o.address, kHome) << o.reason; // 127.0.0.1 comes first on lo and is skipped

    // The address changes on the interface: the source follows at once.
    ASSERT_TRUE(ip("addr add 198.20.77.2/32 dev lo"));
    ASSERT_TRUE(ip("addr del " + kHome + "/32 dev lo"));
    o = sources::fromInterfaces(s);
    EXPECT_EQ(o.address, "198.20.77.2") << o.reason;

    // Only private addresses: refused unless accepted.
    ASSERT_TRUE(ip("addr add 192.168.77.10/32 dev lo"));
    ASSERT_TRUE(ip("addr del 198.20.77.2/32 dev lo"));
    o = sources::fromInterfaces(s);
    EXPECT_EQ(o.address, "");
    EXPECT_EQ(o.reason, "lo has 127.0.0.1 is a loopback address");
    s.acceptPrivate = true;
    EXPECT_EQ(sources::fromInterfaces(s).address, "192.168.77.10");

    // No default route, no address.
    ASSERT_TRUE(ip("route del default"));
    o = sources::fromInterfaces(s);
    EXPECT_EQ(o.address, "");
    EXPECT_EQ(o.reason, "no default route");

    ASSERT_TRUE(ip("addr add " + kHome + "/32 dev lo"));
    ASSERT_TRUE(ip("addr del 192.168.77.10/32 dev lo"));
    ASSERT_TRUE(ip("route add default via 192.0.2.1 dev lo onlink"));
}

TEST_F(Sources, InterfacesIPv6OnlyWhenAllowed) {
    ASSERT_TRUE(ip("-6 addr add 2a00:1450:4001::5/128 dev lo nodad"));
    ASSERT_TRUE(ip("-6 route add default dev lo"));
    ASSERT_TRUE(ip("route del default"));
    sources::Settings s;
    EXPECT_EQ(sources::fromInterfaces(s).reason, "no default route");
    s.useIPv6 = true;
    sources::Outcome o = sources::fromInterfaces(s);
    EXPECT_EQ(o.address, "2a00:1450:4001::5") << o.reason; // ::1 comes first and is skipped
    // With an IPv4 default route again, IPv4 comes first.
    ASSERT_TRUE(ip("route add default via 192.0.2.1 dev lo onlink"));
    EXPECT_EQ(sources::fromInterfaces(s).address, kHome);
    ip("-6 route del default dev lo");
    ip("-6 addr del 2a00:1450:4001::5/128 dev lo");
}

TEST_F(Sources, EchoOverHttpAndHttps) {
    EchoServer echo;
    ASSERT_TRUE(echo.ready());
    sources::Settings s;
    s.echoBound = milliseconds(3000);
    s.echoUrl = "http://echo.example.test/ip";
    sources::Outcome o = sources::fromEcho(s);
    EXPECT_EQ(o.address, kHome) << o.reason;

    s.echoUrl = "https://echo.example.test/ip";
    s.echoCaFile = echo.ca();
    o = sources::fromEcho(s);
    EXPECT_EQ(o.address, kHome) << o.reason;

    // The certificate is checked: the system's CAs do not know the test CA, and the
    // certificate does not name the bare address.
    s.echoCaFile.clear();
    o = sources::fromEcho(s);
    EXPECT_EQ(o.address, "");
    EXPECT_FALSE(o.reason.empty());
    s.echoCaFile = echo.ca();
    s.echoUrl = "https://" + kHome + "/ip";
    o = sources::fromEcho(s);
    EXPECT_EQ(o.address, "");
    EXPECT_FALSE(o.reason.empty());
}

TEST_F(Sources, EchoBadAnswersFailQuietly) {
    EchoServer echo;
    ASSERT_TRUE(echo.ready());
    peers::ScriptedPeer stall(kHome, 8082, peers::ScriptedPeer::Mode::Stall);
    peers::ScriptedPeer garbage(kHome, 8083, peers::ScriptedPeer::Mode::Greet,
                                "\x01\x02 garbage 198.20.77.9\r\n\r\n");
    ASSERT_TRUE(stall.ready() && garbage.ready());
    sources::Settings s;
    s.echoBound = milliseconds(1500);
    const struct {
        std::string url;
        std::string address, reason;
    } cases[] = {
        {"http://echo.example.test/none", "", "no address in the echo page"},
        {"http://echo.example.test/gone", "", "the echo address answered 404"},
        {"http://echo.example.test/big.txt", kHome, ""},
        {"http://echo.example.test/bignone.txt", "", "no address in the echo page"},
        {"http://echo.example.test:8082/ip", "", "no answer in 1 s"},
        {"http://echo.example.test:8083/ip", "", ""},
        {"ftp://echo.example.test/ip", "", "the echo address is not http or https"},
        {"", "", "no echo address set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        s.echoUrl = c.url;
        const auto start = steady_clock::now();
        const sources::Outcome o = sources::fromEcho(s);
        EXPECT_EQ(o.address, c.address) << o.reason;
        if (!c.reason.empty()) {
            EXPECT_EQ(o.reason, c.reason);
        }
        if (c.address.empty()) {
            EXPECT_FALSE(o.reason.empty());
        }
        // Bounded: never past the echo bound (plus the time to set up and tear down).
        EXPECT_LT(steady_clock::now() - start, s.echoBound + milliseconds(1500));
    }

    // A documentation address (the caller's own on this namespace) is not published unless
    // private addresses are accepted.
    ASSERT_TRUE(peers::setHosts("127.0.0.1\tlocalhost\n192.0.2.10\techo.example.test\n"));
    ASSERT_TRUE(ip("addr add 192.0.2.10/32 dev lo"));
    EchoServer docs; // listens on kHome; reached below through the documentation address
    s.echoUrl = "http://echo.example.test/ip";
    peers::ScriptedPeer docsEcho("192.0.2.10", 80, peers::ScriptedPeer::Mode::Reply,
                                 "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n192.0.2.10\n");
    ASSERT_TRUE(docsEcho.ready());
    sources::Outcome o = sources::fromEcho(s);
    EXPECT_EQ(o.address, "");
    EXPECT_EQ(o.reason, "192.0.2.10 is a documentation address");
    s.acceptPrivate = true;
    EXPECT_EQ(sources::fromEcho(s).address, "192.0.2.10");
    ip("addr del 192.0.2.10/32 dev lo");
}

TEST_F(Sources, NoRouterGivesUpWithinItsBound) {
    sources::Settings s;
    s.routerBound = milliseconds(2000);
    const auto start = steady_clock::now();
    const sources::Outcome o = sources::fromRouter(s);
    EXPECT_EQ(o.address, "");
    EXPECT_FALSE(o.reason.empty());
    EXPECT_LT(steady_clock::now() - start, milliseconds(4000)) << o.reason;
}

TEST_F(Sources, DialerReportsAddressEvents) {
    int argc = 1;
    char name[] = "sources_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    hosted::NetlinkDialer dialer;
    int events = 0;
    dialer.onAddressChange([&events] { ++events; });
    const auto pump = [&] {
        const auto end = steady_clock::now() + milliseconds(500);
        while (steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    };
    pump();
    EXPECT_EQ(events, 0);
    ASSERT_TRUE(ip("addr add 198.20.77.3/32 dev lo"));
    pump();
    EXPECT_GE(events, 1);
    const int before = events;
    ASSERT_TRUE(ip("addr del 198.20.77.3/32 dev lo"));
    pump();
    EXPECT_GT(events, before);
}

} // namespace
