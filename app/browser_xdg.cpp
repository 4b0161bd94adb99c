// The real backends of the browser look-up: the XDG MIME defaults and detached processes.
#include "app/browser.h"

#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <sys/types.h>

namespace vt::browser {
namespace {

const QString kCommandSuffix = QStringLiteral("\\shell\\open\\command");

// The desktop entry id that xdg-mime names as the default for a MIME type; "" when none.
QString defaultEntry(const QString& mimeType) {
    QProcess p;
    p.start(QStringLiteral("xdg-mime"),
            {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    // A missing xdg-mime or one that hangs leaves the type unregistered.
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// The Exec= value of the [Desktop Entry] group of a desktop entry found on the XDG data path.
QString execLine(const QString& entryId) {
    if (entryId.isEmpty() || entryId.contains(u'/'))
        return {};
    const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, entryId);
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    bool inEntry = false;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(u'['))
            inEntry = line == QStringLiteral("[Desktop Entry]");
        else if (inEntry && line.startsWith(QStringLiteral("Exec=")))
            return line.mid(5).trimmed();
    }
    return {};
}

} // namespace

QString XdgRegistry::defaultValue(const QString& key) {
    if (key.endsWith(kCommandSuffix)) {
        const QString exec = execLine(key.left(key.size() - kCommandSuffix.size()));
        return exec.isEmpty() ? QString() : execToCommand(exec);
    }
    if (!key.startsWith(u'.') || key.size() < 2)
        return {};
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("x") + key, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return {};
    return defaultEntry(type.name());
}

double ProcessTasks::start(const QString& program, const QStringList& arguments) {
    qint64 pid = 0;
    if (program.isEmpty() || !QProcess::startDetached(program, arguments, QString(), &pid))
        return 0;
    return static_cast<double>(pid);
}

bool ProcessTasks::activate(double task) {
    const auto pid = static_cast<pid_t>(task);
    if (pid <= 0 || ::kill(pid, 0) != 0)
        return false;
    // A detached process is not our child; a zombie of it no longer shows a window.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray s = stat.readAll();
        const qsizetype close = s.lastIndexOf(')');
        if (close >= 0 && close + 2 < s.size() && (s[close + 2] == 'Z' || s[close + 2] == 'X'))
            return false;
    }
    return true;
}

} // namespace vt::browser
