// Clock synchronisation against real time servers (openbsd-inetd) inside the test's own
// network namespace: a large step of the clock needs a second server's agreement, and the
// activation synchronises at once unless "Once a Day" (Combo3 index 1) is chosen. The clock
// setter only records; the machine's clock is never set.
//
// Servers: inetd's internal time service, and inetd running a script that answers the time
// moved by a fixed number of seconds (a server that is wrong, or one that lies).
#include "app/testing.h"
#include "clock/clock.h"
#include "outside/log/log.h"
#include "outside/timeclient/time_client.h"
#include "shell/forms/forms.h"
#include "tests/peers/peers.h"

#include <QComboBox>
#include <QDateTime>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <mutex>

using namespace vt;

namespace {

struct Server {
    const char* addr;
    int shift; // seconds added to the true time; 0: inetd's internal service
};
const Server kServers[] = {
    {"192.0.2.37", 0},
    {"192.0.2.38", 3600},
    {"192.0.2.39", 3603},
    {"192.0.2.40", -3600},
};
const char* const kDead = "192.0.2.41"; // no such address in the namespace

// One inetd for all servers; the shifted ones run a script per connection.
class TimeServers {
  public:
    TimeServers() {
        peers::writeFile(dir_.file("shifted.py"),
                         "import struct, sys, time\n"
                         "t = int(time.time()) + 2208988800 + int(sys.argv[1])\n"
                         "sys.stdout.buffer.write(struct.pack('>I', t & 0xffffffff))\n");
        std::string conf;
        for (const Server& s : kServers) {
            conf += std::string(s.addr) + ":time\tstream\ttcp\tnowait\troot\t";
            conf += s.shift == 0 ? std::string("internal")
                                 : "/usr/bin/python3\tpython3 " + dir_.file("shifted.py") + " " +
                                       std::to_string(s.shift);
            conf += "\n";
        }
        peers::writeFile(dir_.file("inetd.conf"), conf);
        child_ = peers::Child({"/usr/sbin/inetd", "-d", dir_.file("inetd.conf")},
                              dir_.file("inetd.log"));
        ready_ = true;
        for (const Server& s : kServers)
            ready_ = ready_ && peers::waitForPort(s.addr, 37);
    }
    bool ready() const { return ready_; }

  private:
    peers::TempDir dir_;
    peers::Child child_;
    bool ready_ = false;
};

// The hosts file: slot i of the time-server table leads to addrs[i - 1] (the last one for the
// slots after the list).
bool useHosts(const std::vector<std::string>& addrs, const std::string& own = {}) {
    std::string lines = "127.0.0.1\tlocalhost\n" + own;
    for (int i = 1; i <= 37; ++i) {
        const std::string& a = addrs[std::min<std::size_t>(i - 1, addrs.size() - 1)];
        lines += a + "\t" + clocksync::timeServerName(i) + "\n";
    }
    return peers::setHosts(lines);
}

// kelTCP1 with the computer's addresses given by the test.
class ScriptedKelTcp : public forms::KelTcpHost {
  public:
    std::vector<std::string> addresses;
    Result<std::string> localHostIPnth(std::int16_t i) override {
        return i < static_cast<int>(addresses.size()) ? addresses[static_cast<std::size_t>(i)]
                                                      : std::string();
    }
    Result<std::string> localHostName() override { return std::string("vthost"); }
};

struct Window {
    testing::Fixture fx;
    Form1& form;
    std::shared_ptr<timeproto::RecordingClockSetter> clock =
        std::make_shared<timeproto::RecordingClockSetter>();
    std::shared_ptr<ScriptedKelTcp> kel = std::make_shared<ScriptedKelTcp>();

    Window() : form(fx.form()) {
        forms::Factories f = forms::realFactories();
        f.timeClient = [c = clock] {
            timeproto::QueryTimeouts t;
            t.resolve = std::chrono::milliseconds(2000);
            t.answer = std::chrono::milliseconds(2000);
            return std::shared_ptr<hosted::TimeClient>(timeproto::makeTimeClient(c, t));
        };
        f.kelTcp = [k = kel] { return std::shared_ptr<forms::KelTcpHost>(k); };
        forms::hiddenForms(form.state()).setFactories(f);
        fx.dialer->isConnected = true;
        form.control<QRadioButton>("Option9")->setChecked(true); // set the clock
    }
    void setActive(bool on) {
        form.control<QPushButton>("Command4")->setText(on ? "Deactivate" : "Activate");
    }
};

// The log's lines while a test runs.
struct LogLines {
    LogLines() {
        log::setSink([this](log::Level, const std::string& line) {
            std::lock_guard lock(m);
            lines.push_back(line);
        });
    }
    ~LogLines() { log::setSink({}); }
    bool contains(const std::string& part) {
        std::lock_guard lock(m);
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::mutex m;
    std::vector<std::string> lines;
};

} // namespace

class ClockTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TimeServers> servers_;

  private slots:
    void initTestCase() {
        if (!qEnvironmentVariableIsSet("VT_NETNS_HOSTS"))
            QSKIP("run this test through tests/peers/netns-run");
        servers_ = std::make_unique<TimeServers>();
        QVERIFY(servers_->ready());
    }

    void rules() {
        QVERIFY(!clocksync::isLargeStep(0));
        QVERIFY(!clocksync::isLargeStep(1000));
        QVERIFY(!clocksync::isLargeStep(-1000));
        QVERIFY(clocksync::isLargeStep(1001));
        QVERIFY(clocksync::isLargeStep(-1001));
        QVERIFY(clocksync::offsetsAgree(3600, 3605));
        QVERIFY(clocksync::offsetsAgree(-3605, -3600));
        QVERIFY(!clocksync::offsetsAgree(3600, 3606));
        QVERIFY(!clocksync::offsetsAgree(3600, -3600));
    }

    void largeStepsNeedASecondServer_data() {
        QTest::addColumn<int>("first");        // slot of the first server
        QTest::addColumn<QList<int>>("picks"); // the second server's picks, in order
        QTest::addColumn<int>("asked");        // how many picks were used
        QTest::addColumn<int>("setTo");        // the offset the clock was set to; -1: not set
        QTest::addColumn<QString>("reason");   // in the log when not set
        // Slots: 1 true time, 2 +3600 s, 3 +3603 s, 4 -3600 s, 5 no server, 6.. +3600 s.
        QTest::newRow("small step: set, nobody else asked") << 1 << QList<int>{} << 0 << 0 << "";
        QTest::newRow("large step confirmed within 5 s") << 2 << QList<int>{3} << 1 << 3603 << "";
        QTest::newRow("the same slot is picked again")
            << 2 << QList<int>{2, 2, 6} << 3 << 3600 << "";
        QTest::newRow("second server has the true time")
            << 2 << QList<int>{1} << 1 << -1 << "the second server disagrees";
        QTest::newRow("second server the other way")
            << 4 << QList<int>{2} << 1 << -1 << "the second server disagrees";
        QTest::newRow("second server does not answer")
            << 2 << QList<int>{5} << 1 << -1 << "the second server did not answer";
        QTest::newRow("only the same slot")
            << 2 << QList<int>(16, 2) << 16 << -1 << "no second server";
    }

    void largeStepsNeedASecondServer() {
        QFETCH(int, first);
        QFETCH(QList<int>, picks);
        QFETCH(int, asked);
        QFETCH(int, setTo);
        QFETCH(QString, reason);
        QVERIFY(useHosts({kServers[0].addr, kServers[1].addr, kServers[2].addr, kServers[3].addr,
                          kDead, kServers[1].addr}));
        Window w;
        w.setActive(true);
        LogLines log;
        int used = 0;
        clocksync::syncClockWith(w.form, first,
                                 [&] { return used < picks.size() ? picks[used++] : 1; });
        QCOMPARE(used, asked);
        if (setTo < 0) {
            QVERIFY(w.clock->calls.empty());
            QVERIFY2(log.contains("clock.step_refused") && log.contains(reason.toStdString()),
                     reason.toLatin1());
            // The display still shows what the first server said.
            QVERIFY(!w.form.state().gmtTime.isEmpty());
        } else {
            QCOMPARE(w.clock->calls.size(), std::size_t(1));
            const std::int64_t offset = w.clock->calls[0] - QDateTime::currentSecsSinceEpoch();
            QVERIFY2(std::abs(offset - setTo) <= 2, qPrintable(QString::number(offset)));
            QVERIFY(!log.contains("clock.step_refused"));
        }
    }

    void activationSynchronisesUnlessOnceADay_data() {
        QTest::addColumn<int>("combo3");
        QTest::addColumn<int>("sets");
        // One synchronisation comes from the address detection that the activation asks for;
        // the activation adds its own at once unless "Once a Day" is chosen.
        QTest::newRow("nothing chosen") << -1 << 2;
        QTest::newRow("Hourly") << 0 << 2;
        QTest::newRow("Once a Day") << 1 << 1;
    }

    void activationSynchronisesUnlessOnceADay() {
        QFETCH(int, combo3);
        QFETCH(int, sets);
        QVERIFY(useHosts({kServers[0].addr},
                         "192.0.2.10\tvthost\n198.51.100.7\tgw.example.test vthost\n"));
        Window w;
        w.kel->addresses = {"192.0.2.10", "198.51.100.7"};
        w.form.control<QComboBox>("Combo3")->setCurrentIndex(combo3);
        // This hour's and today's synchronisations are done: the detection's own hourly and
        // daily chances stay closed.
        w.form.state().hourSyncDone = true;
        w.form.state().daySyncDone = true;
        w.setActive(false);
        w.form.activateClicked();
        QCOMPARE(w.form.state().currentIP, QString("198.51.100.7"));
        QVERIFY(w.form.state().isOnline);
        QCOMPARE(static_cast<int>(w.clock->calls.size()), sets);
        w.form.activateClicked(); // deactivate
    }
};

QTEST_MAIN(ClockTest)
#include "clock_test.moc"
