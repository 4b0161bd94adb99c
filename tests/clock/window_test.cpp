// Clock synchronisation over NTP and NTS in the real main window, against our responders and
// chrony in the test's own network namespace: the correction measured to the millisecond and
// given to the clock setter (the recording one, or the system's built on a fake kernel state),
// the large-step rule with a second server of the list, the note under the clock settings, and
// the "Clock" page of the settings window.
#include "app/testing.h"
#include "clock/clock.h"
#include "clock/note.h"
#include "clock/panel.h"
#include "outside/log/log.h"
#include "outside/ntp/query.h"
#include "outside/timeclient/system_clock.h"
#include "shell/forms/forms.h"
#include "tests/clock/servers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <sys/timex.h>

#include <mutex>

using namespace vt;
using namespace std::chrono;

namespace {

constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kS = 1000 * kMs;
constexpr const char* kNtsName = "nts.example.test";

// The log's lines while a test runs.
struct LogLines {
    LogLines() {
        log::setSink([this](log::Level, const std::string& line) {
            std::lock_guard lock(m);
            lines.push_back(line);
        });
    }
    ~LogLines() { log::setSink({}); }
    int count(const std::string& part) {
        std::lock_guard lock(m);
        int n = 0;
        for (const auto& l : lines)
            n += l.find(part) != std::string::npos;
        return n;
    }
    std::mutex m;
    std::vector<std::string> lines;
};

// The [clock] settings of a test: NTP (or NTS) from the list given, quick bounds.
void useClock(timeproto::Protocol protocol, const std::vector<std::string>& list,
              const std::string& caFile = "") {
    timeproto::ClockSettings s;
    s.protocol = protocol;
    s.ntpServers = list;
    s.ntsServers = list;
    s.ntsCaFile = caFile;
    s.samples = 2;
    s.sampleSpacing = milliseconds(20);
    s.answer = milliseconds(500);
    s.keyExchange = milliseconds(3000);
    conf::Settings c;
    timeproto::writeClockSettings(s, c);
    conf::setCurrent(c);
    ntp::forgetServers();
}

struct Window {
    testing::Fixture fx;
    Form1& form;
    std::shared_ptr<timeproto::RecordingClockSetter> clock =
        std::make_shared<timeproto::RecordingClockSetter>();

    // setter: the clock setter of TimeClient1 (the recording one unless given).
    explicit Window(std::shared_ptr<hosted::ClockSetter> setter = nullptr) : form(fx.form()) {
        if (!setter)
            setter = clock;
        forms::Factories f = forms::realFactories();
        f.timeClient = [setter] {
            timeproto::QueryTimeouts t;
            t.resolve = milliseconds(2000);
            t.answer = milliseconds(2000);
            return std::shared_ptr<hosted::TimeClient>(timeproto::makeTimeClient(setter, t));
        };
        forms::hiddenForms(form.state()).setFactories(f);
        form.control<QRadioButton>("Option9")->setChecked(true); // set the clock
        form.control<QPushButton>("Command4")->setText("Deactivate");
    }
    double correctionNs() const { return form.state().clockCorrection * 86400e9; }
    clocksync::ClockNote* note() { return form.findChild<clocksync::ClockNote*>(); }
};

} // namespace

class ClockWindowTest : public QObject {
    Q_OBJECT

    // Slots of the list: +50 ms, +3600 s, +3600.5 s, the true time, +3 s.
    std::vector<std::unique_ptr<testclock::Responder>> responders_;
    std::unique_ptr<testclock::Chrony> chrony_;
    const std::vector<std::string> list_ = {"192.0.2.150", "192.0.2.151", "192.0.2.152",
                                            "192.0.2.153", "192.0.2.154"};

  private slots:
    void initTestCase() {
        if (!qEnvironmentVariableIsSet("VT_NETNS_HOSTS"))
            QSKIP("run this test through tests/peers/netns-run");
        QVERIFY(
            peers::setHosts("127.0.0.1\tlocalhost\n192.0.2.123\t" + std::string(kNtsName) + "\n"));
        const std::int64_t shifts[] = {50 * kMs, 3600 * kS, 3600 * kS + 500 * kMs, 0, 3 * kS};
        for (std::size_t i = 0; i < list_.size(); ++i) {
            responders_.push_back(std::make_unique<testclock::Responder>(
                list_[i], testclock::Answer{.shiftNs = shifts[i]}));
            QVERIFY(responders_.back()->ready());
        }
        chrony_ = std::make_unique<testclock::Chrony>("192.0.2.123", kNtsName);
        QVERIFY2(chrony_->ready(), chrony_->log().c_str());
    }

    void cleanup() { conf::setCurrent({}); }

    void ntpCorrectsTheClockToTheMillisecond() {
        useClock(timeproto::Protocol::Ntp, list_);
        Window w;
        LogLines log;
        clocksync::syncClockWith(w.form, 0);
        QCOMPARE(w.clock->corrections.size(), std::size_t(1));
        QVERIFY(w.clock->calls.empty());
        const auto got = w.clock->corrections[0].count();
        QVERIFY2(std::llabs(got - 50 * kMs) < 20 * kMs, qPrintable(QString::number(got)));
        // Set: the display needs no correction; the tooltip and the log tell the milliseconds.
        QCOMPARE(w.form.state().clockCorrection, 0.0);
        QVERIFY(!w.form.state().gmtDate.isEmpty());
        const QString tip = w.form.control<QLabel>("Label39")->toolTip();
        QVERIFY2(tip.contains(" ms, round trip ") && tip.contains("192.0.2.150") &&
                     tip.contains("NTP, stratum 2"),
                 qPrintable(tip));
        QCOMPARE(w.form.control<QLabel>("Label45")->toolTip(), tip);
        QCOMPARE(log.count("clock.measured"), 1);
        QCOMPARE(log.count("offset_ms=+"), 1);
        QCOMPARE(log.count("clock.set"), 1);
        QVERIFY(w.note() && w.note()->isHidden());
    }

    void doNotSynchronizeKeepsTheCorrection() {
        useClock(timeproto::Protocol::Ntp, list_);
        Window w;
        w.form.control<QRadioButton>("Option10")->setChecked(true);
        clocksync::syncClockWith(w.form, 0);
        QVERIFY(w.clock->corrections.empty());
        QVERIFY2(std::abs(w.correctionNs() - 50 * kMs) < 20 * kMs,
                 qPrintable(QString::number(w.correctionNs())));
    }

    void largeStepsNeedASecondServerOfTheList_data() {
        QTest::addColumn<int>("second");
        QTest::addColumn<bool>("set");
        QTest::newRow("the second server agrees") << 2 << true;
        QTest::newRow("the second server has the true time") << 3 << false;
        QTest::newRow("the second server does not answer") << 5 << false;
    }

    void largeStepsNeedASecondServerOfTheList() {
        QFETCH(int, second);
        QFETCH(bool, set);
        auto list = list_;
        list.push_back("192.0.2.159"); // no server there
        useClock(timeproto::Protocol::Ntp, list);
        Window w;
        LogLines log;
        clocksync::syncClockWith(w.form, 1, [second] { return second; });
        if (set) {
            QCOMPARE(w.clock->corrections.size(), std::size_t(1));
            // The clock is set from the second answer.
            const auto got = w.clock->corrections[0].count();
            QVERIFY2(std::llabs(got - (3600 * kS + 500 * kMs)) < 20 * kMs,
                     qPrintable(QString::number(got)));
        } else {
            QVERIFY(w.clock->corrections.empty());
            QCOMPARE(log.count("clock.step_refused"), 1);
        }
    }

    void ntsThroughTheSettings() {
        useClock(timeproto::Protocol::Nts, {kNtsName}, chrony_->caFile());
        Window w;
        clocksync::syncClockWith(w.form, 0);
        QCOMPARE(w.clock->corrections.size(), std::size_t(1));
        QVERIFY(std::llabs(w.clock->corrections[0].count()) < 20 * kMs);
        QVERIFY2(w.form.control<QLabel>("Label39")->toolTip().contains("NTS, authenticated"),
                 qPrintable(w.form.control<QLabel>("Label39")->toolTip()));
        // Without the test CA (the system's store) the server is refused: nothing is set.
        useClock(timeproto::Protocol::Nts, {kNtsName});
        Window refused;
        clocksync::syncClockWith(refused.form, 0);
        QVERIFY(refused.clock->corrections.empty());
    }

    // The system's setter on a kernel that a time service keeps: the clock is not set, the
    // display keeps the correction, and the window and the log say why.
    void keptByTheSystemsTimeService() {
        useClock(timeproto::Protocol::Ntp, list_);
        auto own = std::make_shared<timeproto::RecordingClockSetter>();
        timeproto::SystemClockParts parts;
        parts.kernel = [] { return timeproto::KernelClockState{TIME_OK, STA_PLL}; };
        parts.bus = [] { return QDBusConnection(QStringLiteral("no bus")); };
        parts.mayStepItself = [] { return true; };
        parts.own = own;
        Window w(timeproto::makeSystemClockSetter(parts));
        LogLines log;
        clocksync::syncClockWith(w.form, 4);
        QVERIFY(own->corrections.empty());
        QVERIFY2(std::abs(w.correctionNs() - 3 * kS) < 20 * kMs,
                 qPrintable(QString::number(w.correctionNs())));
        QVERIFY(w.note() && !w.note()->isHidden());
        QVERIFY(w.note()->text().contains("kept by the system's time service"));
        QCOMPARE(log.count("kept by the system's time service"), 1);
        // The user insists: the clock is set.
        timeproto::ClockSettings s = timeproto::currentClockSettings();
        s.deferToSystemService = false;
        conf::Settings c;
        timeproto::writeClockSettings(s, c);
        conf::setCurrent(c);
        clocksync::syncClockWith(w.form, 4);
        QCOMPARE(own->corrections.size(), std::size_t(1));
        QVERIFY(w.note()->isHidden());
    }

    // Without the right and without timedate1: the window and a warning say so, once.
    void cannotSetIsSaidOnce() {
        useClock(timeproto::Protocol::Ntp, list_);
        timeproto::SystemClockParts parts;
        parts.kernel = [] { return timeproto::KernelClockState{TIME_ERROR, STA_UNSYNC}; };
        parts.bus = [] { return QDBusConnection(QStringLiteral("no bus")); };
        parts.mayStepItself = [] { return false; };
        parts.own = nullptr;
        Window w(timeproto::makeSystemClockSetter(parts));
        LogLines log;
        clocksync::syncClockWith(w.form, 4);
        clocksync::syncClockWith(w.form, 4);
        QVERIFY(w.note() && !w.note()->isHidden());
        QVERIFY2(w.note()->text().startsWith("The clock could not be set: "),
                 qPrintable(w.note()->text()));
        QCOMPARE(log.count("clock.cannot_set"), 1);
        QCOMPARE(log.count("clock.not_set"), 2);
        QVERIFY(std::abs(w.correctionNs() - 3 * kS) < 20 * kMs);
    }

    void clockPage() {
        clocksync::ClockPanel panel;
        QCOMPARE(panel.title(), QString("Clock"));
        panel.load(conf::Settings());
        // Every field reads with its caption.
        for (auto* label : panel.findChildren<QLabel*>())
            QVERIFY2(label->buddy(), qPrintable(label->text()));
        conf::Settings stored;
        panel.store(stored);
        QCOMPARE(timeproto::readClockSettings(stored), timeproto::ClockSettings{});
        panel.findChild<QComboBox*>("ClockProtocol")->setCurrentIndex(2);
        panel.findChild<QLineEdit*>("NtsServers")->setText(" a.example , ,b.example:4461 ");
        panel.findChild<QLineEdit*>("NtsCaFile")->setText("/etc/ca.pem");
        panel.findChild<QSpinBox*>("NtpSamples")->setValue(8);
        panel.findChild<QCheckBox*>("DeferToSystemService")->setChecked(false);
        panel.store(stored);
        const auto s = timeproto::readClockSettings(stored);
        QCOMPARE(s.protocol, timeproto::Protocol::Nts);
        QCOMPARE(s.ntsServers, (std::vector<std::string>{"a.example", "b.example:4461"}));
        QCOMPARE(s.ntsCaFile, std::string("/etc/ca.pem"));
        QCOMPARE(s.samples, 8);
        QVERIFY(!s.deferToSystemService);
        QVERIFY(s.useTimedated);
    }
};

QTEST_MAIN(ClockWindowTest)
#include "window_test.moc"
