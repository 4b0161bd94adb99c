// The system's clock setter: the system's time service first (a fake kernel state and a
// timedate1 of ours on a private dbus-daemon), then its own calls (here the recording setter)
// with the right to set the clock, else timedate1's SetTime, whose calls the service checks and
// records. A real systemd-timedated would set this machine's clock, so it is not used.
#include "outside/timeclient/system_clock.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <sys/timex.h>

#include <limits>

using namespace vt;
using namespace std::chrono;

// Marks rows in the setTime column that expect no SetTime call at all.
constexpr qlonglong kNoCall = std::numeric_limits<qlonglong>::min();

// The server side of org.freedesktop.timedate1: the two properties read, and SetTime, which
// must come relative and with interactive authorisation allowed.
class Timedate : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.timedate1")
    Q_PROPERTY(bool NTP READ ntp)
    Q_PROPERTY(bool NTPSynchronized READ synchronised)

  public:
    // Back the NTP and NTPSynchronized properties; the test sets both from one column.
    bool ntpOn = false, synced = false;
    // Empty: SetTime succeeds when it is relative and interactive.
    QString refuseWith; // an error name to answer SetTime with
    // One record per SetTime, refused ones included, so the arguments can be checked even when the
    // call fails.
    struct Call {
        qlonglong usec;
        bool relative, interactive, interactiveAllowed;
    };
    QList<Call> calls;

    bool ntp() const { return ntpOn; }
    bool synchronised() const { return synced; }

  public slots:
    // Records the call before replying. refuseWith takes precedence over the argument check; when
    // neither applies the slot returns normally and the caller gets a success reply.
    // interactiveAllowed is the flag set on the incoming message by the caller.
    void SetTime(qlonglong usec, bool relative, bool interactive) {
        calls.append({usec, relative, interactive, message().isInteractiveAuthorizationAllowed()});
        if (!refuseWith.isEmpty())
            sendErrorReply(refuseWith, QStringLiteral("Permission denied"));
        else if (!relative || !interactive)
            sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                           QStringLiteral("expected a relative, interactive call"));
    }
};

class ClockSystemTest : public QObject {
    Q_OBJECT

    QProcess bus_;
    QString address_;

    // connectToBus with a name already in use returns that same connection, so every call shares
    // one "client" connection.
    QDBusConnection client() {
        return QDBusConnection::connectToBus(address_, QStringLiteral("client"));
    }

  private slots:
    // --print-address=1 writes the bus address to stdout, and its first line is taken as the
    // address. If the daemon cannot start, the whole test case is skipped.
    void initTestCase() {
        bus_.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"),
                    QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        if (!bus_.waitForStarted(5000))
            QSKIP("dbus-daemon is not installed");
        QVERIFY(bus_.waitForReadyRead(10000));
        address_ = QString::fromLatin1(bus_.readLine()).trimmed();
        QVERIFY(client().isConnected());
    }

    void cleanupTestCase() {
        bus_.terminate();
        bus_.waitForFinished(5000);
    }

    // The rows expect synchronised exactly when the state is not TIME_ERROR and STA_UNSYNC is
    // clear; STA_PLL and TIME_INS do not matter.
    void kernelStates() {
        struct Case {
            int state, status;
            bool synchronised;
        } cases[] = {
            {TIME_OK, 0, true},
            {TIME_INS, STA_PLL, true},
            {TIME_OK, STA_UNSYNC, false},
            {TIME_ERROR, 0, false},
            {TIME_ERROR, STA_UNSYNC | STA_PLL, false},
        };
        for (const auto& c : cases)
            QCOMPARE(timeproto::kernelSynchronised({c.state, c.status}), c.synchronised);
        // Reading the state changes nothing and needs no right.
        QVERIFY(timeproto::readKernelClockState().has_value());
    }

    // Each row describes the setter's environment and the outcome expected from one correctBy
    // call.
    void setterOnAPrivateBus_data() {
        QTest::addColumn<bool>("kernelSynced");
        QTest::addColumn<bool>("serviceThere");
        QTest::addColumn<bool>("ntpSynced");
        QTest::addColumn<QString>("refuse");
        QTest::addColumn<bool>("mayStep");
        QTest::addColumn<bool>("defer");
        QTest::addColumn<bool>("useTimedated");
        QTest::addColumn<qlonglong>("offsetMs");
        QTest::addColumn<int>("code");          // 0: done
        QTest::addColumn<int>("ownCalls");      // corrections the recording setter got
        QTest::addColumn<qlonglong>("setTime"); // SetTime's microseconds; kNoCall: none
        QTest::addColumn<QString>("says");      // in the failure's text

        // The error codes expected in the returned Status.
        const int kept = timeproto::kKeptBySystemService, cannot = timeproto::kCannotSetClock;
        const QString no;
        // kernel, service, NTPSynchronized, refuse, may step, defer, timedated, offset
        QTest::newRow("kernel synchronised: kept")
            << true << false << false << no << true << true << true << 2500LL << kept << 0
            << kNoCall << "kept by the system's time service";
        QTest::newRow("timedate1 synchronised: kept")
            << false << true << true << no << true << true << true << 2500LL << kept << 0 << kNoCall
            << "timedate1 reports the clock synchronised";
        // With defer false, a synchronised kernel and service do not stop the own setter.
        QTest::newRow("kept, but the user insists") << true << true << true << no << true << false
                                                    << true << 2500LL << 0 << 1 << kNoCall << no;
        QTest::newRow("with the right: its own calls")
            << false << true << false << no << true << true << true << 2500LL << 0 << 1 << kNoCall
            << no;
        // -2500 ms reaches SetTime as -2500000 microseconds.
        QTest::newRow("without: timedate1, relative, interactive")
            << false << true << false << no << false << true << true << -2500LL << 0 << 0
            << -2500000LL << no;
        // A 50 ms offset succeeds with no call of any kind.
        QTest::newRow("without: a small correction is left alone")
            << false << true << false << no << false << true << true << 50LL << 0 << 0 << kNoCall
            << no;
        QTest::newRow("timedate1 refuses")
            << false << true << false << "org.freedesktop.DBus.Error.AccessDenied" << false << true
            << true << 2500LL << cannot << 0 << 2500000LL << "AccessDenied";
        QTest::newRow("no timedate1") << false << false << false << no << false << true << true
                                      << 2500LL << cannot << 0 << kNoCall << "is not there";
        // With useTimedated false, the failure text names CAP_SYS_TIME instead.
        QTest::newRow("timedate1 not to be used")
            << false << true << false << no << false << true << false << 2500LL << cannot << 0
            << kNoCall << "CAP_SYS_TIME";
    }

    void setterOnAPrivateBus() {
        QFETCH(bool, kernelSynced);
        QFETCH(bool, serviceThere);
        QFETCH(bool, ntpSynced);
        QFETCH(QString, refuse);
        QFETCH(bool, mayStep);
        QFETCH(bool, defer);
        QFETCH(bool, useTimedated);
        QFETCH(qlonglong, offsetMs);
        QFETCH(int, code);
        QFETCH(int, ownCalls);
        QFETCH(qlonglong, setTime);
        QFETCH(QString, says);

        // A separate named connection, so the service is owned by a different bus peer than the
        // client.
        QDBusConnection server = QDBusConnection::connectToBus(address_, QStringLiteral("server"));
        Timedate service;
        service.ntpOn = ntpSynced;
        service.synced = ntpSynced;
        service.refuseWith = refuse;
        // Without registration nobody owns the name, giving the "is not there" row.
        if (serviceThere) {
            QVERIFY(server.registerObject(QStringLiteral("/org/freedesktop/timedate1"), &service,
                                          QDBusConnection::ExportAllSlots |
                                              QDBusConnection::ExportAllProperties));
            QVERIFY(server.registerService(QStringLiteral("org.freedesktop.timedate1")));
        }

        auto own = std::make_shared<timeproto::RecordingClockSetter>();
        timeproto::SystemClockParts parts;
        // Both fake states come from the kernelStates table: TIME_OK with STA_PLL counts as
        // synchronised, TIME_ERROR with STA_UNSYNC does not.
        parts.kernel = [kernelSynced] {
            return kernelSynced ? timeproto::KernelClockState{TIME_OK, STA_PLL}
                                : timeproto::KernelClockState{TIME_ERROR, STA_UNSYNC};
        };
        parts.bus = [this] { return client(); };
        parts.mayStepItself = [mayStep] { return mayStep; };
        parts.own = own;
        parts.settings = [defer, useTimedated] {
            timeproto::ClockSettings s;
            s.deferToSystemService = defer;
            s.useTimedated = useTimedated;
            return s;
        };
        // The bound is 5 s but each row must finish within 3 s, so no path may wait out the bound.
        parts.setTimeBound = milliseconds(5000);
        auto setter = timeproto::makeSystemClockSetter(parts);

        QElapsedTimer took;
        took.start();
        const Status s = setter->correctBy(milliseconds(offsetMs));
        QVERIFY(took.elapsed() < 3000);
        if (code == 0) {
            QVERIFY2(s.ok(), s.ok() ? "" : s.error().text.c_str());
        } else {
            QVERIFY(!s.ok());
            QCOMPARE(s.error().code, code);
            QVERIFY2(s.error().text.find(says.toStdString()) != std::string::npos,
                     s.error().text.c_str());
        }
        // A recorded correction is the offset in nanoseconds: 2500 ms gives 2500000000 ns.
        QCOMPARE(int(own->corrections.size()), ownCalls);
        if (ownCalls)
            QCOMPARE(own->corrections[0], nanoseconds(milliseconds(offsetMs)));
        if (setTime == kNoCall) {
            QVERIFY(service.calls.isEmpty());
        } else {
            // Exactly one call, relative, interactive, and sent allowing interactive
            // authorisation.
            QCOMPARE(service.calls.size(), 1);
            QCOMPARE(service.calls[0].usec, setTime);
            QVERIFY(service.calls[0].relative);
            QVERIFY(service.calls[0].interactive);
            QVERIFY(service.calls[0].interactiveAllowed);
        }
        // Releasing the name and path lets the next row register them afresh.
        if (serviceThere) {
            server.unregisterService(QStringLiteral("org.freedesktop.timedate1"));
            server.unregisterObject(QStringLiteral("/org/freedesktop/timedate1"));
        }
        // Dropping "server" makes the next row's connectToBus create a new connection instead of
        // reusing this one.
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    }

    // A whole-second answer of the Time protocol: a clock less than two seconds away is left
    // alone, another one is moved by the difference; one the system keeps is not touched.
    void timeProtocolAnswers() {
        QDBusConnection server = QDBusConnection::connectToBus(address_, QStringLiteral("server"));
        Timedate service;
        QVERIFY(server.registerObject(QStringLiteral("/org/freedesktop/timedate1"), &service,
                                      QDBusConnection::ExportAllSlots |
                                          QDBusConnection::ExportAllProperties));
        QVERIFY(server.registerService(QStringLiteral("org.freedesktop.timedate1")));
        timeproto::SystemClockParts parts;
        parts.kernel = [] { return timeproto::KernelClockState{TIME_ERROR, STA_UNSYNC}; };
        parts.bus = [this] { return client(); };
        parts.mayStepItself = [] { return false; };
        parts.own = std::make_shared<timeproto::RecordingClockSetter>();
        parts.settings = [] { return timeproto::ClockSettings{}; };
        auto setter = timeproto::makeSystemClockSetter(parts);
        // Whole seconds, matching the Time protocol's resolution.
        const std::int64_t now = QDateTime::currentSecsSinceEpoch();
        // One second ahead is under the two-second threshold: success, and no SetTime call.
        QVERIFY(setter->setClock(now + 1).ok());
        QVERIFY(service.calls.isEmpty());
        QVERIFY(setter->setClock(now + 100).ok());
        QCOMPARE(service.calls.size(), 1);
        // 100 s ahead gives one call of about 100000000 microseconds; the 1.5 s tolerance covers
        // the whole-second truncation of now and the time spent between the reads.
        QVERIFY(std::llabs(service.calls[0].usec - 100000000) < 1500000);
        // A clock the system keeps is left to it, however close the answer.
        parts.kernel = [] { return timeproto::KernelClockState{TIME_OK, 0}; };
        const Status kept = timeproto::makeSystemClockSetter(parts)->setClock(now + 1);
        QVERIFY(!kept.ok());
        QCOMPARE(kept.error().code, timeproto::kKeptBySystemService);
        server.unregisterService(QStringLiteral("org.freedesktop.timedate1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    }

    // Without a bus at all the check and the call fail at once, with the reason.
    void noBus() {
        // A socket path that cannot exist, so the connection fails at once.
        const QDBusConnection none = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
        QVERIFY(!none.isConnected());
        // Both calls must give up at once on a disconnected bus rather than wait for their 500 ms
        // bounds.
        QVERIFY(!timeproto::readTimedate(none, milliseconds(500)).present);
        const Status s = timeproto::timedateSetTime(none, microseconds(1000000), milliseconds(500));
        QVERIFY(!s.ok());
        QVERIFY(s.error().text.find("no system bus") != std::string::npos);
    }
};

// Runs every private slot of the test class; the moc include is needed because the Q_OBJECT
// classes are defined in this file.
QTEST_MAIN(ClockSystemTest)
#include "system_test.moc"
