/*
 * Sends desktop notifications over the session bus and turns logged events into them. CycleWatch
 * is the log's observer for its lifetime: event, called from any thread, adds to a summary under a
 * mutex, and cycleEnded takes that summary, starts a fresh one and sends what the [desktop]
 * settings allow. The settings are read again for each decision, so a changed check box counts
 * from the next cycle.
 */
#include "app/desktop/notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFileInfo>

#include <QVariantMap>
#include <cstdlib>

namespace vt::desktop {
namespace {

// The first field with the key wins; a missing key gives an empty string.
QString fieldValue(const std::vector<log::Field>& fields, std::string_view key) {
    for (const auto& f : fields)
        if (f.key == key)
            return QString::fromStdString(f.value);
    return {};
}

Settings settingsNow() {
    return readSettings(conf::current());
}

} // namespace

void Notifier::send(const QString& summary, const QString& body) {
    // Only a session bus that is there: never one started on the side (autolaunch).
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Without a bus address or an existing $XDG_RUNTIME_DIR/bus socket, nothing is sent and
    // sessionBus() is never called.
    if (!(address && *address) &&
        !(runtime && *runtime &&
          QFileInfo::exists(QString::fromLocal8Bit(runtime) + QStringLiteral("/bus"))))
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("vantora"));
    // Notify's arguments in order: application name, replaces-id 0 (a new notification), icon,
    // summary, body, no actions, hints, and -1 to let the server choose the timeout.
    call << QStringLiteral("Vantora") << 0u << QStringLiteral("vantora") << summary << body
         << QStringList() << hints << -1;
    // Not waited for: a missing or slow service never holds the cycle up.
    bus.asyncCall(call);
}

void notifyKeyCreated(Notifier& notifier, const QString& where, const QString& cataloguePath) {
    notifier.send(QStringLiteral("Back up your catalogue key"),
                  QStringLiteral("The catalogue %1 is now sealed with a key of your own, kept in "
                                 "%2. Back it up together with the catalogue: a backup of the "
                                 "catalogue without the key cannot be opened.")
                      .arg(cataloguePath, where));
}

CycleWatch::CycleWatch(Notifier& notifier) : notifier_(notifier) {
    // The observer captures this, which is why the destructor clears it again.
    log::setObserver([this](log::Level, std::string_view name,
                            const std::vector<log::Field>& fields) { event(name, fields); });
}

CycleWatch::~CycleWatch() {
    log::setObserver({});
}

void CycleWatch::event(std::string_view name, const std::vector<log::Field>& fields) {
    std::lock_guard lock(mutex_);
    // Event names not listed here are ignored; a republished page counts as a success as well as
    // being listed.
    if (name == "address.changed") {
        summary_.newAddress = fieldValue(fields, "address");
    } else if (name == "page.republished") {
        summary_.republished << fieldValue(fields, "file");
        ++summary_.successes;
    } else if (name == "file.uploaded") {
        ++summary_.successes;
    } else if (name == "upload.failed" || name == "page.not_republished" ||
               name == "file.not_uploaded") {
        ++summary_.failures;
        summary_.lastFailure =
            fieldValue(fields, "file") + QStringLiteral(": ") + fieldValue(fields, "reason");
    }
}

void CycleWatch::cycleEnded() {
    CycleSummary s;
    {
        std::lock_guard lock(mutex_);
        // Moved out and reset under the lock, and sent outside it, so events arriving while
        // notifications go out belong to the next cycle.
        s = std::move(summary_);
        summary_ = {};
    }
    const Settings settings = settingsNow();
    // Both a new address and at least one republished page are needed.
    if (!s.newAddress.isEmpty() && !s.republished.isEmpty() && settings.notifyRepublished) {
        notifier_.send(QStringLiteral("Address changed to %1").arg(s.newAddress),
                       QStringLiteral("Republished for the new address: %1")
                           .arg(s.republished.join(QStringLiteral(", "))));
    }
    // The streak is updated first, whatever the setting, so turning the notification on later
    // still sees the true count.
    if (streak_.cycleEnded(s.failures, s.successes) && settings.notifyUploadFailures) {
        notifier_.send(QStringLiteral("Uploads are failing"),
                       QStringLiteral("Uploads failed in %1 cycles in a row. Last: %2")
                           .arg(streak_.length())
                           .arg(s.lastFailure));
    }
}

void CycleWatch::locationChanged(const QString& webSite, const QString& localPath) {
    // Each call is sent on its own; nothing is gathered into the cycle's summary.
    if (!settingsNow().notifyLocationChanged)
        return;
    notifier_.send(
        QStringLiteral("Location changed"),
        QStringLiteral("%1 changed; its new copy is %2")
            .arg(QString::fromStdString(log::withoutUserInfo(webSite.toStdString())), localPath));
}

void CycleWatch::nameStopped(const QString& summary, const QString& body) {
    // Sent as given, with no setting consulted.
    notifier_.send(summary, body);
}

} // namespace vt::desktop
