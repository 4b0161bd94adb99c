/*
 * Pure rules and small helpers of the desktop part: the [desktop] settings, which Qt platforms
 * have no tray, level mappings, the tray tooltip and the service status line, the failing-cycle
 * count, command-line options, and the XDG autostart entry. Only FailureStreak keeps state between
 * calls; autostartPath and applyAutostart read the environment, and applyAutostart also touches
 * the file system.
 */
#include "app/desktop/rules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>
#include <cstdlib>
#include <syslog.h>

namespace vt::desktop {

Settings readSettings(const conf::Settings& conf) {
    // d only holds the defaults each missing key falls back to.
    Settings d;
    Settings s;
    s.minimizeToTray = conf.getBool(kSection, "minimizeToTray", d.minimizeToTray);
    s.notifyLocationChanged =
        conf.getBool(kSection, "notifyLocationChanged", d.notifyLocationChanged);
    s.notifyRepublished = conf.getBool(kSection, "notifyRepublished", d.notifyRepublished);
    s.notifyUploadFailures = conf.getBool(kSection, "notifyUploadFailures", d.notifyUploadFailures);
    s.startWithSession = conf.getBool(kSection, "startWithSession", d.startWithSession);
    return s;
}

void writeSettings(const Settings& s, conf::Settings& conf) {
    // All five keys are written every time, including those that equal the defaults.
    conf.setBool(kSection, "minimizeToTray", s.minimizeToTray);
    conf.setBool(kSection, "notifyLocationChanged", s.notifyLocationChanged);
    conf.setBool(kSection, "notifyRepublished", s.notifyRepublished);
    conf.setBool(kSection, "notifyUploadFailures", s.notifyUploadFailures);
    conf.setBool(kSection, "startWithSession", s.startWithSession);
}

bool platformHasTray(const QString& platformName) {
    // Platforms without a windowing system, where a tray icon cannot be shown.
    for (const char* none :
         {"offscreen", "minimal", "minimalegl", "linuxfb", "eglfs", "vnc", "vkkhrdisplay"})
        if (platformName == QLatin1String(none))
            return false;
    return true;
}

log::Level qtMessageLevel(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
        return log::Level::Debug;
    case QtWarningMsg:
        return log::Level::Warning;
    // Critical and fatal messages both map to Error.
    default:
        return log::Level::Error;
    }
}

TrayState trayState(bool active, bool online) {
    if (!active)
        return TrayState::Inactive;
    return online ? TrayState::Online : TrayState::Offline;
}

QString trayTooltip(const QString& status, const QString& address, const QString& lastUpdate,
                    const QString& names) {
    QStringList lines{QStringLiteral("Vantora")};
    // A blank status shows as "Inactive"; simplified() folds line ends inside a value into blanks
    // so each part stays on its own line.
    lines << (status.trimmed().isEmpty() ? QStringLiteral("Inactive") : status.simplified());
    if (!address.trimmed().isEmpty())
        lines << QStringLiteral("Address: ") + address.trimmed();
    if (!lastUpdate.trimmed().isEmpty())
        lines << QStringLiteral("Last update: ") + lastUpdate.simplified();
    if (!names.trimmed().isEmpty())
        lines << QStringLiteral("Names: ") + names.simplified();
    return lines.join(u'\n');
}

QString serviceStatus(const QString& status, const QString& address, const QString& lastUpdate) {
    QStringList lines = trayTooltip(status, address, lastUpdate).split(u'\n');
    lines.removeFirst();
    for (QString& line : lines)
        if (line.startsWith(QLatin1String("Address: ")) ||
            line.startsWith(QLatin1String("Last update: ")))
            line =
                line.at(0).toLower() +
                line.mid(1).replace(QStringLiteral(": "), QStringLiteral(" "), Qt::CaseSensitive);
    return lines.join(QStringLiteral("; "));
}

bool FailureStreak::cycleEnded(int failures, int successes) {
    // A cycle with successes and no failures ends the streak and allows a new notification later.
    if (successes > 0 && failures == 0) {
        length_ = 0;
        notified_ = false;
        return false;
    }
    // A cycle with no events at all leaves the streak as it is: fail, idle, fail gives length 2.
    if (failures == 0)
        return false;
    // A cycle with both failures and successes still counts as failing.
    ++length_;
    // Notifies once per streak, on the cycle that reaches kNotifyAfter; longer streaks stay silent
    // until a clean cycle resets notified_.
    if (length_ >= kNotifyAfter && !notified_) {
        notified_ = true;
        return true;
    }
    return false;
}

Options parseOptions(const QStringList& arguments) {
    Options o;
    // Index 0, the program's name, is skipped; unknown arguments, --data-folder among them, are
    // ignored here.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--help") || a == QLatin1String("-h"))
            o.help = true;
        else if (a == QLatin1String("--version"))
            o.version = true;
        else if (a == QLatin1String("--headless"))
            o.headless = true;
    }
    return o;
}

QString helpText() {
    return QStringLiteral(
        "Usage: vantora [--headless] [--data-folder]\n"
        "Keeps this computer reachable from the web at its changing Internet address: learns the\n"
        "address, republishes pages whose marked links point here, uploads and downloads changed\n"
        "files and sets the clock from a time server. The catalogue is VT.dat in the folder the\n"
        "program starts in.\n"
        "\n"
        "  --headless   run without windows (a user service): activate at once, log what a window\n"
        "               would show, answer what a window would ask with the safe choice, end on\n"
        "               SIGTERM; tells systemd when it is ready and keeps its watchdog fed\n"
        "  --data-folder  start in the user's data folder ($XDG_DATA_HOME/vantora/data), made on\n"
        "               first use with the shipped empty catalogue (the menu's launcher uses it)\n"
        "  --help       show this text and end\n"
        "  --version    show the version and end\n"
        "\n"
        "Log: $XDG_STATE_HOME/vantora/vantora.log (and the journal under systemd).\n");
}

QString versionText(const QString& program) {
    return program + QStringLiteral(" ") + QStringLiteral(VT_VERSION) + u'\n';
}

QString execArgument(const QString& path) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty path is quoted too, so it still shows as an argument.
    bool quote = path.isEmpty();
    for (QChar c : path)
        if (reserved.contains(c))
            quote = true;
    if (!quote)
        return path;
    QString out = QStringLiteral("\"");
    for (QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            out += u'\\';
        out += c;
    }
    return out + u'"';
}

QString autostartEntry(const QString& programPath, const QString& folder) {
    // Path= is taken as it is (no quoting); a line end would end the key, so such a folder is
    // left out.
    const bool withFolder = !folder.isEmpty() && !folder.contains(u'\n') && !folder.contains(u'\r');
    // The Exec= line carries the program alone, without options.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Vantora\n"
                          "Comment=Keep your pages pointing at this computer's changing address\n"
                          "Exec=%1\n"
                          "Icon=vantora\n"
                          "Terminal=false\n"
                          "Categories=Network;\n"
                          "X-GNOME-Autostart-enabled=true\n")
               .arg(execArgument(programPath)) +
           (withFolder ? QStringLiteral("Path=") + folder + u'\n' : QString());
}

QString autostartPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME counts only when it is an absolute path; otherwise ~/.config is used.
    const QString base = config && *config == '/' ? QString::fromLocal8Bit(config)
                                                  : QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/autostart/vantora.desktop");
}

std::optional<QString> applyAutostart(bool on, const QString& programPath, const QString& folder) {
    const QString path = autostartPath();
    if (!on) {
        // Turning off with no entry present is not an error.
        if (QFileInfo::exists(path) && !QFile::remove(path))
            return QStringLiteral("cannot remove %1").arg(path);
        return std::nullopt;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot make the folder of %1").arg(path);
    // QSaveFile replaces the entry only on a successful commit, so a failed write leaves the
    // previous entry in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    file.write(autostartEntry(programPath, folder).toUtf8());
    if (!file.commit())
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return std::nullopt;
}

int journalPriority(log::Level level) {
    switch (level) {
    case log::Level::Debug:
        return LOG_DEBUG;
    case log::Level::Info:
        return LOG_INFO;
    case log::Level::Notice:
        return LOG_NOTICE;
    case log::Level::Warning:
        return LOG_WARNING;
    case log::Level::Error:
        return LOG_ERR;
    }
    // Reached only for a value outside the enumeration.
    return LOG_INFO;
}

bool underSystemd(const char* journalStream, const char* invocationId,
                  unsigned long long stderrDevice, unsigned long long stderrInode) {
    // A non-empty invocation id is enough on its own.
    if (invocationId && *invocationId)
        return true;
    if (!journalStream)
        return false;
    unsigned long long device = 0, inode = 0;
    char rest = 0;
    // The stream must be exactly "device:inode" and match stderr: "8:123" with device 8 and inode
    // 123 is true, while "8:123x" fills rest, sscanf returns 3, and the result is false.
    return std::sscanf(journalStream, "%llu:%llu%c", &device, &inode, &rest) == 2 &&
           device == stderrDevice && inode == stderrInode;
}

} // namespace vt::desktop
