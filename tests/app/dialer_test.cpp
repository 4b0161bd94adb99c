// The real connection monitor in a network namespace of the test's own: adding the default
// route gives 8192, removing the last one gives -1, and connected() follows.
#include "outside/dialer/dialer.h"

#include <QtTest>

#include <sched.h>

using namespace vt::hosted;

class DialerTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        if (::unshare(CLONE_NEWNET) != 0)
            QSKIP("no right to make a network namespace");
        QCOMPARE(ip("link set lo up"), 0);
        QCOMPARE(ip("addr add 192.0.2.10/32 dev lo"), 0);
    }

    void followsTheDefaultRoute() {
        NetlinkDialer dialer;
        std::vector<int> events;
        dialer.onStatus([&events](std::int16_t& state) { events.push_back(state); });
        QVERIFY(!dialer.connected());

        QCOMPARE(ip("route add default via 192.0.2.1 dev lo onlink"), 0);
        QTRY_COMPARE(events, std::vector<int>{8192});
        QVERIFY(dialer.connected());

        // A second default route (another metric) and address changes are no new event.
        QCOMPARE(ip("route add default via 192.0.2.2 dev lo onlink metric 50"), 0);
        QCOMPARE(ip("addr add 192.0.2.11/32 dev lo"), 0);
        QTest::qWait(300);
        QCOMPARE(events, std::vector<int>{8192});
        QCOMPARE(ip("route del default via 192.0.2.1 dev lo"), 0);
        QTest::qWait(300);
        QCOMPARE(events, std::vector<int>{8192});
        QVERIFY(dialer.connected());

        // The last one going is -1; a default route in another table does not count.
        QCOMPARE(ip("route del default via 192.0.2.2 dev lo"), 0);
        QTRY_COMPARE(events, (std::vector<int>{8192, -1}));
        QVERIFY(!dialer.connected());
        QCOMPARE(ip("route add default via 192.0.2.1 dev lo onlink table 100"), 0);
        QTest::qWait(300);
        QCOMPARE(events, (std::vector<int>{8192, -1}));
        QVERIFY(!dialer.connected());

        QCOMPARE(ip("route add default via 192.0.2.1 dev lo onlink"), 0);
        QTRY_COMPARE(events, (std::vector<int>{8192, -1, 8192}));
        // The link going down takes its routes with it.
        QCOMPARE(ip("link set lo down"), 0);
        QTRY_COMPARE(events, (std::vector<int>{8192, -1, 8192, -1}));
    }

  private:
    static int ip(const char* args) {
        return QProcess::execute(QStringLiteral("ip"), QString::fromLatin1(args).split(u' '));
    }
};

QTEST_GUILESS_MAIN(DialerTest)
#include "dialer_test.moc"
