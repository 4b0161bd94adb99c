// Hearing the router in a main window that has the address parts and the cycle, on the home
// computer behind the test router (router-run.sh): the real miniupnpd's events (subscribed,
// renewed, a WAN change followed with one look-up, forged announcements ignored, unsubscribed
// at deactivation), the same router sending no events (the poll follows the change), and a
// gateway of our own that stalls or floods the look-up, refuses subscriptions or sends garbage
// to the callback.
#include "app/testing.h"
#include "outside/conf/conf.h"
#include "outside/log/log.h"
#include "publish/address/address.h"
#include "publish/address/router_watch.h"
#include "publish/cycle/cycle.h"
#include "publish/sources/router.h"
#include "tests/address/router_peers.h"
#include "tests/peers/peers.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <mutex>

using namespace vt;
using namespace vt::routerpeers;
using namespace std::chrono;

namespace {

// The router's address source alone, with these further [address] lines.
void settings(std::initializer_list<std::pair<const char*, const char*>> lines) {
    conf::Settings c;
    c.set("address", "order", "router,name,interfaces,echo");
    c.set("address", "sources", "router");
    for (const auto& [key, value] : lines)
        c.set("address", key, value);
    conf::setCurrent(c);
}

// A main window with the detection, the cycle and the router's watch.
struct Window {
    testing::Fixture fx;
    publish::Cycle* cycle = nullptr;
    address::RouterWatch* watch = nullptr;
    Form1* form = nullptr;

    Window() {
        fx.wire = [this](Shell& shell, Parts& parts) {
            parts.detectAddress = [&shell] { address::detectAddress(shell); };
            auto* c = &parts.keep(std::make_unique<publish::Cycle>(shell, publish::Services{}));
            cycle = c;
            parts.activateClicked = [c] { c->command4Click(); };
            parts.checkIP = [c] { c->checkIP(); };
            watch = &parts.keep(std::make_unique<address::RouterWatch>(
                shell, [c] { return c->running(); }, [c] { c->timer1Timer(); }));
        };
        form = &fx.form();
        form->control<QCheckBox>("Check5")->setChecked(true); // "I have Cable Modem"
        fx.dialer->isConnected = true;
        auto& st = form->state();
        st.firstPass = st.syncRequested = false;
        st.hourSyncDone = st.daySyncDone = true;
    }
    void click() { QTest::mouseClick(form->control<QPushButton>("Command4"), Qt::LeftButton); }
    QString lastIP() { return form->state().lastIP; }
    QString status() { return watch->statusText(); }
};

// Sends a NAT-PMP announcement naming address from `from`:PORT (an address the router
// namespace's LAN interface gets for it) to 224.0.0.1:5350.
bool announce(const std::string& from, int port, const std::string& address) {
    const std::string ns = env("RT_PREFIX") + "-router";
    std::system(("ip -n " + ns + " addr add " + from + "/24 dev lan0 2>/dev/null").c_str());
    const std::string py =
        "import socket;s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);"
        "s.bind(('" +
        from + "'," + std::to_string(port) +
        "));"
        "s.setsockopt(socket.IPPROTO_IP,socket.IP_MULTICAST_IF,socket.inet_aton('" +
        from +
        "'));"
        "s.sendto(bytes([0,128,0,0,0,0,0,9])+socket.inet_aton('" +
        address + "'),('224.0.0.1',5350))";
    return std::system(("ip netns exec " + ns + " /usr/bin/python3 -c \"" + py + "\"").c_str()) ==
           0;
}

} // namespace

class RouterWatchTest : public QObject {
    Q_OBJECT

    std::mutex m_;
    QStringList lines_;

  private slots:
    void initTestCase() {
        if (env("VT_ROUTER_SCRIPT").empty())
            QSKIP("run through tests/address/router-run.sh");
        log::setSink([this](log::Level, const std::string& line) {
            std::lock_guard lock(m_);
            lines_ << QString::fromStdString(line);
        });
    }
    void cleanupTestCase() { log::setSink({}); }
    void init() {
        sources::forgetRouter();
        std::lock_guard lock(m_);
        lines_.clear();
    }
    void cleanup() { conf::setCurrent({}); }

    void eventsOfTheRealRouter() {
        settings({{"router_subscribe_s", "4"}, {"router_poll_s", "0"}});
        Window w;
        w.click(); // activates: the router's address, then the subscription
        QCOMPARE(w.lastIP(), QString("198.20.77.1"));
        QTRY_COMPARE_WITH_TIMEOUT(w.status(), QString("subscribed"), 8000);
        QVERIFY(routerLog().find("addSubscriber(/evt/IPConn, http://192.168.77.10:") !=
                std::string::npos);

        // A WAN change: the page's address follows, and the look-ups are the watch's alone.
        const std::size_t posts = count(routerLog(), "POST /ctl/IPConn");
        const int lookups = w.watch->lookups();
        QVERIFY(router("wan 198.20.88.7"));
        QTRY_COMPARE_WITH_TIMEOUT(w.lastIP(), QString("198.20.88.7"), 5000);
        QTest::qWait(1000);
        QCOMPARE(int(count(routerLog(), "POST /ctl/IPConn") - posts), w.watch->lookups() - lookups);
        {
            std::lock_guard lock(m_);
            QVERIFY(!lines_.filter("address.from_event").isEmpty());
        }

        // Renewed before its 4 s are up (miniupnpd logs the SID it was sent).
        QTRY_VERIFY_WITH_TIMEOUT(routerLog().find("SID 'uuid:") != std::string::npos, 6000);
        QCOMPARE(w.status(), QString("subscribed"));

        // Announcements from another address, or from the gateway's address but another port,
        // are not heard: nothing is asked.
        const int before = w.watch->lookups();
        QVERIFY(announce("192.168.77.2", 5351, "198.20.66.6"));
        QTest::qWait(800);
        QCOMPARE(w.watch->lookups(), before);

        // Deactivated: unsubscribed at once.
        w.click();
        QTRY_VERIFY_WITH_TIMEOUT(routerLog().find("ProcessHTTPUnSubscribe") != std::string::npos,
                                 3000);
        QVERIFY(router("wan 198.20.77.1"));
    }

    void pollWhenTheRouterSendsNoEvents() {
        QVERIFY(router("daemon-stop"));
        QVERIFY(router("daemon-start", "RT_EVENTS=no"));
        settings({{"router_poll_s", "5"}});
        Window w;
        w.click();
        QCOMPARE(w.lastIP(), QString("198.20.77.1"));
        QTRY_COMPARE_WITH_TIMEOUT(w.status(), QString("not offered, asking every 5 s"), 10000);
        QVERIFY(router("wan 198.20.88.8"));
        QTRY_COMPARE_WITH_TIMEOUT(w.lastIP(), QString("198.20.88.8"), 9000);
        w.click();
        QVERIFY(router("wan 198.20.77.1"));
        QVERIFY(router("daemon-stop"));
        QVERIFY(router("daemon-start"));
    }

    void gatewayRefusingSubscriptions() {
        QVERIFY(router("daemon-stop"));
        peers::TempDir state;
        peers::Child gateway = hostileGateway("refuse-subscribe", state.path());
        QVERIFY(peers::waitForPort("192.168.77.1", 5000));
        settings({{"router_poll_s", "5"}});
        Window w;
        w.click();
        QCOMPARE(w.lastIP(), QString("198.20.77.1"));
        QTRY_COMPARE_WITH_TIMEOUT(w.status(), QString("not offered, asking every 5 s"), 5000);
        {
            std::lock_guard lock(m_);
            QVERIFY(!lines_.filter("router.events_refused").filter("HTTP 501").isEmpty());
        }
        QVERIFY(peers::writeFile(state.file("address"), "198.20.88.9"));
        QTRY_COMPARE_WITH_TIMEOUT(w.lastIP(), QString("198.20.88.9"), 9000);
        w.click();
        gateway.stop();
        QVERIFY(router("daemon-start"));
    }

    // A gateway that stalls or floods the look-up: the activation's cycle still ends within the
    // router's bound, off line, with the reason; nothing of the gateway's is published.
    void hostileLookUpsEndTheCycle() {
        QVERIFY(router("daemon-stop"));
        for (const char* mode : {"trickle-soap", "endless", "private-soap"}) {
            peers::TempDir state;
            peers::Child gateway = hostileGateway(mode, state.path());
            QVERIFY(peers::waitForPort("192.168.77.1", 5000));
            sources::forgetRouter();
            settings({{"router_poll_s", "0"}});
            Window w;
            QElapsedTimer took;
            took.start();
            w.click();
            QVERIFY2(took.elapsed() < 4000, mode);
            QCOMPARE(w.form->state().isOnline, false);
            QCOMPARE(w.lastIP(), QString());
            QVERIFY2(w.form->control<QLabel>("Label28")->toolTip().startsWith(
                         "No usable address: router: "),
                     mode);
            w.click();
            gateway.stop();
        }
        QVERIFY(router("daemon-start"));
    }

    void garbageEventsChangeNothing() {
        QVERIFY(router("daemon-stop"));
        peers::TempDir state;
        peers::Child gateway = hostileGateway("garbage-events", state.path());
        QVERIFY(peers::waitForPort("192.168.77.1", 5000));
        settings({{"router_poll_s", "0"}});
        Window w;
        w.click();
        QCOMPARE(w.lastIP(), QString("198.20.77.1"));
        QTRY_COMPARE_WITH_TIMEOUT(w.status(), QString("subscribed"), 8000);
        // Random bytes, a wrong SID, loopback and private addresses, a chunked and a 1 GiB
        // NOTIFY, a trickled one, 40 silent connections, 200 random announcements.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromStdString(state.file("garbage-sent"))),
                                 20000);
        QCOMPARE(w.lastIP(), QString("198.20.77.1"));
        QCOMPARE(w.form->state().currentIP, QString("198.20.77.1"));
        QCOMPARE(w.status(), QString("subscribed"));
        // And the gateway's next true event is heard.
        QVERIFY(peers::writeFile(state.file("change"), "198.20.88.10"));
        QTRY_COMPARE_WITH_TIMEOUT(w.lastIP(), QString("198.20.88.10"), 5000);
        w.click();
        gateway.stop();
        QVERIFY(router("daemon-start"));
    }
};

QTEST_MAIN(RouterWatchTest)
#include "router_watch_test.moc"
