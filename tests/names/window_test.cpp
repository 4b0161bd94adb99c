// The names in the running window: off without a names file, a run after each address check
// on a worker thread (the window keeps running its events), the "Names" page and its dialog,
// one notification for a stop, and never an address the detection did not confirm. Against
// BIND in the test's own namespace (with-servers.sh).
#include "app/testing.h"
#include "names/panel.h"
#include "names/store.h"
#include "outside/conf/conf.h"
#include "outside/log/log.h"
#include "tests/names/peers.h"
#include "tests/peers/peers.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <QUdpSocket>

#include <mutex>

using namespace vt;
using namespace vt::namestest;

namespace {

// Converts the QString arguments for namestest::dig and its answer back to a QString, so the
// checks can QCOMPARE the looked-up record against QString literals.
QString dig(const QString& name, const QString& type) {
    return QString::fromStdString(namestest::dig(name.toStdString(), type.toStdString()));
}

// Every logged line, to look for secrets and events.
struct LogLines {
    std::mutex m;
    std::vector<std::string> lines;
    // Installs a sink that keeps every logged line; the mutex is needed because the runs log from
    // a worker thread while the test thread calls count.
    LogLines() {
        log::setSink([this](log::Level, const std::string& line) {
            std::lock_guard lock(m);
            lines.push_back(line);
        });
    }
    // Clears the sink so that nothing logged after this object is gone calls into its captured
    // this.
    ~LogLines() { log::setSink({}); }
    // Counts lines that contain part at least once, so a line with two matches still adds one;
    // count("name.updated") == 1 therefore means one such line.
    int count(const std::string& part) {
        std::lock_guard lock(m);
        int n = 0;
        for (const auto& l : lines)
            n += l.find(part) != std::string::npos;
        return n;
    }
};

// Qt Test calls init before each private slot and cleanup after it, so every test gets a fresh
// fixture, part, settings, counters and notification list.
class NamesWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::Fixture> fx;
    // Built in init on the fixture's form and reset before the fixture in cleanup, because it is
    // given form() at construction.
    std::unique_ptr<names::Part> part;
    // How often the key callback was asked; followsTheDetectionOffTheWindowsThread expects exactly
    // one call over five runs.
    int passwordAsked = 0;
    // Each notification as "summary: body"; aStopIsToldOnce expects exactly one entry after two
    // failing runs.
    QStringList notified;

    Form1& form() { return fx->form(); }
    // Sets Command4's caption to "Deactivate" and the form's currentIP and isOnline. The tests
    // call this before part->addressChecked(), and the run that follows works from this address
    // and flag.
    void activeAndOnline(const QString& address, bool online = true) {
        form().control<QPushButton>("Command4")->setText(QStringLiteral("Deactivate"));
        form().state().currentIP = address;
        form().state().isOnline = online;
    }

  private slots:
    void init() {
        if (peersDir().empty())
            QSKIP("run through tests/peers/netns-run ... with-servers.sh");
        fx = std::make_unique<testing::Fixture>();
        fx->wire = [](Shell&, Parts&) {}; // this test's own part alone
        passwordAsked = 0;
        notified.clear();
        // The settings are set before the part is built and cleared again in cleanup, so no test
        // sees another test's settings.
        conf::setCurrent(conf::Settings::parse("[address]\naccept_private=true\n"));
        part = std::make_unique<names::Part>(
            form(),
            [this]() -> Result<std::string> {
                ++passwordAsked;
                return std::string("catalogue key 1");
            },
            [this](const QString& summary, const QString& body) {
                notified << summary + ": " + body;
            });
    }
    // The part goes first because it was built on the fixture's form; the settings are reset last.
    void cleanup() {
        part.reset();
        fx.reset();
        conf::setCurrent({});
    }

    // No name was ever added, so there is no names file: every entry point must start no run, ask
    // for no key, write no names.state and leave namesStatus empty.
    void offWithoutNames() {
        activeAndOnline("198.51.100.70");
        part->addressChecked();
        part->addressEvent();
        part->updateNow();
        // Leaves 200 ms for a run to have started, so runs() == 0 shows that none was started
        // rather than that one had not yet finished.
        QTest::qWait(200);
        QCOMPARE(part->runs(), 0);
        QCOMPARE(passwordAsked, 0);
        QVERIFY(!QFile::exists(fx->folders.startFolder + "/names.state"));
        QVERIFY(form().property("namesStatus").toString().isEmpty());
    }

    void followsTheDetectionOffTheWindowsThread() {
        LogLines log;
        names::NamesPanel panel(nullptr, *part);
        QVERIFY(panel.add(dnsName("window.example.test")));
        // The saved list must hold neither the secret nor the host name as plain text.
        const std::string sealed =
            peers::readFile(names::listPath(fx->folders.startFolder.toStdString()));
        QVERIFY(!sealed.empty());
        QVERIFY(sealed.find(dnsName("x").secret) == std::string::npos);
        QVERIFY(sealed.find("window.example.test") == std::string::npos);

        activeAndOnline("198.51.100.70");
        QElapsedTimer t;
        t.start();
        part->addressChecked();
        // addressChecked must return within 100 ms even though the run does DNS work against the
        // server.
        QVERIFY(t.elapsed() < 100); // the run goes on off the window's thread
        QTRY_VERIFY_WITH_TIMEOUT(part->runs() >= 1, 10000);
        QCOMPARE(dig("window.example.test", "A"), QString("198.51.100.70"));
        auto* list = panel.findChild<QTreeWidget*>("NamesList");
        QCOMPARE(list->topLevelItemCount(), 1);
        QVERIFY2(list->topLevelItem(0)->text(3).contains("IPv4: 198.51.100.70 accepted"),
                 qPrintable(list->topLevelItem(0)->text(3)));
        QVERIFY2(form().property("namesStatus").toString().contains("1 up to date"),
                 qPrintable(form().property("namesStatus").toString()));
        // Exactly one update was logged, and the secret appears in no log line.
        QCOMPARE(log.count("name.updated"), 1);
        QCOMPARE(log.count(dnsName("x").secret), 0);

        // The same address again: nothing sent. An off-line detection confirms nothing.
        part->addressChecked();
        QTRY_VERIFY_WITH_TIMEOUT(part->runs() >= 2, 10000);
        activeAndOnline("198.51.100.71", false);
        part->addressChecked();
        QTRY_VERIFY_WITH_TIMEOUT(part->runs() >= 3, 10000);
        QCOMPARE(log.count("name.updated"), 1);
        QCOMPARE(dig("window.example.test", "A"), QString("198.51.100.70"));
        // "Update now" sends the confirmed address once more, changed or not.
        activeAndOnline("198.51.100.70");
        // Run 4 is back at the unchanged .70 and sends nothing; the button then forces run 5,
        // which sends, raising the count to 2.
        part->addressChecked();
        QTRY_VERIFY_WITH_TIMEOUT(part->runs() >= 4, 10000);
        QTest::mouseClick(panel.findChild<QPushButton*>("NamesUpdateNow"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(part->runs() >= 5, 10000);
        QCOMPARE(log.count("name.updated"), 2);
        QCOMPARE(passwordAsked, 1); // the key once, for the save; the list stays in memory
    }

    // A name with the "wrong" key is answered REFUSED. The first run notifies once, and the second
    // run, with a new address, notifies no more while the list and namesStatus show the stop.
    void aStopIsToldOnce() {
        names::NamesPanel panel(nullptr, *part);
        QVERIFY(panel.add(dnsName("stop.example.test", "wrong")));
        activeAndOnline("198.51.100.72");
        part->addressChecked();
        QTRY_VERIFY_WITH_TIMEOUT(part->runs() >= 1, 10000);
        QCOMPARE(notified.size(), 1);
        QVERIFY2(notified[0].contains("stop.example.test") && notified[0].contains("REFUSED"),
                 qPrintable(notified[0]));
        activeAndOnline("198.51.100.73");
        part->addressChecked();
        QTRY_VERIFY_WITH_TIMEOUT(part->runs() >= 2, 10000);
        QCOMPARE(notified.size(), 1);
        QVERIFY(panel.findChild<QTreeWidget*>("NamesList")
                    ->topLevelItem(0)
                    ->text(3)
                    .contains("stopped: "));
        QVERIFY(
            form().property("namesStatus").toString().contains("1 stopped (stop.example.test)"));
        // Changed settings (the right key) run again.
        QVERIFY(panel.replace(0, dnsName("stop.example.test")));
        QTRY_VERIFY_WITH_TIMEOUT(part->runs() >= 3, 10000);
        QCOMPARE(dig("stop.example.test", "A"), QString("198.51.100.73"));
    }

    // dns_ms=2000 bounds each DNS wait at 2 s; the worked text "in 2 s" comes from this value.
    void theWindowRunsWhileAServerIsSilent() {
        conf::setCurrent(conf::Settings::parse("[address]\naccept_private=true\n"
                                               "[names]\ndns_ms=2000\n"));
        names::Name silent = dnsName("silent.example.test");
        silent.server = "192.0.2.60";
        silent.port = 5399;
        // A socket that takes the datagrams and never answers: a server that keeps silent.
        QUdpSocket quiet;
        // The bound socket stays open for the whole test, so the datagrams are taken but no reply
        // is ever sent.
        QVERIFY(quiet.bind(QHostAddress("192.0.2.60"), 5399));
        names::NamesPanel panel(nullptr, *part);
        QVERIFY(panel.add(silent));
        activeAndOnline("198.51.100.74");
        part->addressChecked();
        // The 50 ms timer fires about 20 times in the 1000 ms wait; requiring at least 10 ticks,
        // while running() is still true, shows that the window's events run during the DNS wait.
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
        tick.start(50);
        QTest::qWait(1000);
        QVERIFY(part->running());
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        // Within 4 s the 2 s bound has passed, and the first line says no answer came and stays in
        // Step::Waiting.
        QTRY_VERIFY_WITH_TIMEOUT(part->runs() >= 1, 4000);
        QVERIFY(part->lines().at(0).text.find("no answer from 192.0.2.60 port 5399 in 2 s") !=
                std::string::npos);
        QCOMPARE(part->lines().at(0).step, names::Step::Waiting);
    }

    void theNameDialog() {
        names::Name before = dnsName("dialog.example.test");
        names::NameDialog dialog(nullptr, before);
        // Every text box and choice has its caption as buddy.
        for (QWidget* w : dialog.findChildren<QWidget*>()) {
            // Only QLineEdit and QComboBox widgets need a caption. A line edit whose parent is a
            // combo box or spin box is that widget's own editor and is skipped.
            if (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w))
                continue;
            if (qobject_cast<QLineEdit*>(w) && (qobject_cast<QComboBox*>(w->parentWidget()) ||
                                                qobject_cast<QAbstractSpinBox*>(w->parentWidget())))
                continue;
            bool captioned = false;
            for (QLabel* l : dialog.findChildren<QLabel*>())
                captioned = captioned || l->buddy() == w;
            QVERIFY2(captioned, qPrintable(w->objectName()));
        }
        // An empty secret field keeps the secret; another method does not inherit it.
        QCOMPARE(dialog.name().secret, before.secret);
        // Index 1 selects the Http method (checked below). The secret is then empty until a
        // password is typed.
        dialog.findChild<QComboBox*>("NameMethod")->setCurrentIndex(1);
        dialog.findChild<QLineEdit*>("NameUrl")->setText("https://dyn.example.test");
        dialog.findChild<QLineEdit*>("NameUser")->setText("me");
        QCOMPARE(dialog.name().secret, std::string());
        dialog.findChild<QLineEdit*>("NamePassword")->setText("pw");
        QCOMPARE(dialog.name().method, names::Method::Http);
        QCOMPARE(dialog.name().secret, std::string("pw"));
        // "OK" with a wrong entry says why and stays.
        dialog.findChild<QLineEdit*>("NameHost")->setText("no dots");
        dialog.show();
        dialog.accept();
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.findChild<QLabel*>("NameProblem")->text().startsWith("host:"));
    }
};

} // namespace

// Creates the application object that QWidget and QTest need and runs every private slot of
// NamesWindow.
QTEST_MAIN(NamesWindow)
#include "window_test.moc"
