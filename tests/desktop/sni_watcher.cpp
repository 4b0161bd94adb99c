// A minimal StatusNotifierWatcher and host, as a desktop's panel is one: it owns
// org.kde.StatusNotifierWatcher on the session bus, and for each item that registers it reads
// what a panel shows (status, tooltip, the menu's labels) and prints it on standard output:
//     item SERVICE
//     status STATUS
//     tooltip TITLE (line ends as " / ")
//     menu LABEL|LABEL|...
// It reads them twice a second and prints only what changed.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTimer>

#include <cstdio>

namespace {

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QVariant getProperty(const QString& service, const QString& path, const QString& interface,
                     const QString& name) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << interface << name;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// One node of com.canonical.dbusmenu's layout: (i a{sv} av); labels depth first.
void readLayout(const QDBusArgument& arg, QStringList& labels) {
    int id = 0;
    QVariantMap props;
    arg.beginStructure();
    arg >> id >> props;
    if (props.contains(QStringLiteral("label")))
        labels << props.value(QStringLiteral("label")).toString();
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        readLayout(child.variant().value<QDBusArgument>(), labels);
    }
    arg.endArray();
    arg.endStructure();
}

class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

  public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return items_; }

  public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        // An item may name itself by its bus name or by its object path.
        const QString name = service.startsWith(u'/') ? message.service() : service;
        items_ << name;
        say(QStringLiteral("item ") + name);
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, name] { read(name); });
        timer->start(500);
    }
    void RegisterStatusNotifierHost(const QString&) {}

  private:
    void read(const QString& service) {
        const QString itemPath = QStringLiteral("/StatusNotifierItem");
        const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
        show(QStringLiteral("status"),
             getProperty(service, itemPath, itemInterface, QStringLiteral("Status")).toString());
        const QVariant tip =
            getProperty(service, itemPath, itemInterface, QStringLiteral("ToolTip"));
        if (tip.canConvert<QDBusArgument>()) {
            const QDBusArgument arg = tip.value<QDBusArgument>();
            QString icon, title, description;
            arg.beginStructure();
            arg >> icon;
            arg.beginArray();
            while (!arg.atEnd()) {
                int w = 0, h = 0;
                QByteArray bytes;
                arg.beginStructure();
                arg >> w >> h >> bytes;
                arg.endStructure();
            }
            arg.endArray();
            arg >> title >> description;
            arg.endStructure();
            show(QStringLiteral("tooltip"), title.replace(u'\n', QStringLiteral(" / ")));
        }
        const QVariant menuPath =
            getProperty(service, itemPath, itemInterface, QStringLiteral("Menu"));
        const QString path = menuPath.value<QDBusObjectPath>().path();
        if (path.isEmpty())
            return;
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, path, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
        call << 0 << -1 << QStringList{QStringLiteral("label")};
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
        if (reply.arguments().size() < 2)
            return;
        QStringList labels;
        readLayout(reply.arguments().at(1).value<QDBusArgument>(), labels);
        show(QStringLiteral("menu"), labels.join(u'|'));
    }

    void show(const QString& what, const QString& value) {
        if (last_.value(what) == value)
            return;
        last_.insert(what, value);
        say(what + u' ' + value);
    }

    QStringList items_;
    QMap<QString, QString> last_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Watcher watcher;
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportAllSlots |
                                QDBusConnection::ExportAllProperties) ||
        !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        std::fprintf(stderr, "sni_watcher: cannot own the watcher's name\n");
        return 1;
    }
    say(QStringLiteral("ready"));
    return app.exec();
}

#include "sni_watcher.moc"
