// Desktop notifications on a real, private D-Bus session bus (a dbus-daemon the test starts):
// a minimal notification server on its own connection records what arrives. Without the
// server, or without a bus at all, sending must neither fail nor wait.
#include "app/desktop/notifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

using namespace vt;

// The server side of org.freedesktop.Notifications: Notify and the capabilities.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    struct Call {
        QString app, icon, summary, body;
        QVariantMap hints;
        int timeout = 0;
    };
    QList<Call> calls;

  public slots:
    uint Notify(const QString& app, uint, const QString& icon, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap& hints, int timeout) {
        calls.append({app, icon, summary, body, hints, timeout});
        return static_cast<uint>(calls.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
};

class DesktopDBusTest : public QObject {
    Q_OBJECT

    QProcess bus_;
    QString address_;

  private slots:
    void initTestCase() {
        bus_.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"),
                    QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        if (!bus_.waitForStarted(5000))
            QSKIP("dbus-daemon is not installed");
        QVERIFY(bus_.waitForReadyRead(10000));
        address_ = QString::fromLatin1(bus_.readLine()).trimmed();
        QVERIFY(!address_.isEmpty());
        // Before anything asks for the session bus: this process's session bus is the private one.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toLatin1());
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    void cleanupTestCase() {
        bus_.terminate();
        bus_.waitForFinished(5000);
    }

    void notificationsReachTheServer() {
        QDBusConnection server = QDBusConnection::connectToBus(address_, QStringLiteral("server"));
        QVERIFY(server.isConnected());
        NotificationServer notifications;
        QVERIFY(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                                      &notifications, QDBusConnection::ExportAllSlots));
        QVERIFY(server.registerService(QStringLiteral("org.freedesktop.Notifications")));

        desktop::Notifier notifier;
        notifier.send(QStringLiteral("Location changed"), QStringLiteral("news.txt changed"));
        QTRY_COMPARE_WITH_TIMEOUT(notifications.calls.size(), 1, 5000);
        const auto& call = notifications.calls[0];
        QCOMPARE(call.app, QStringLiteral("Vantora"));
        QCOMPARE(call.icon, QStringLiteral("vantora"));
        QCOMPARE(call.summary, QStringLiteral("Location changed"));
        QCOMPARE(call.body, QStringLiteral("news.txt changed"));
        QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")).toString(),
                 QStringLiteral("vantora"));
        QCOMPARE(call.timeout, -1);

        // The whole way from the cycle's log events to the bus.
        conf::setCurrent(conf::Settings());
        desktop::CycleWatch watch(notifier);
        log::notice("address.changed", {{"address", "198.51.100.7"}});
        log::notice("page.republished", {{"file", "index.html"}});
        watch.cycleEnded();
        QTRY_COMPARE_WITH_TIMEOUT(notifications.calls.size(), 2, 5000);
        QCOMPARE(notifications.calls[1].summary, QStringLiteral("Address changed to 198.51.100.7"));

        server.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    }

    void withoutAServerNothingBreaksOrWaits() {
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.Notifications")));
        desktop::Notifier notifier;
        QElapsedTimer took;
        took.start();
        for (int i = 0; i < 20; ++i)
            notifier.send(QStringLiteral("Uploads are failing"), QStringLiteral("no one listens"));
        QVERIFY2(took.elapsed() < 2000, "sending waited for an answer");
        QTest::qWait(100); // the bus's error replies arrive and are dropped
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }
};

QTEST_GUILESS_MAIN(DesktopDBusTest)
#include "dbus_test.moc"
