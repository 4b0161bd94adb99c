// Pure rules of the desktop integration: the [desktop] settings, the tray's state and tooltip,
// the upload-failure streak, the command line, the autostart entry and the journal priorities.
// No widgets and no D-Bus here: everything is tested by tables.
#pragma once

#include "outside/conf/conf.h"
#include "outside/log/log.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <string>

namespace vt::desktop {

// The section [desktop] of vantora.conf. The defaults keep the plain program: no hiding to the
// tray, no autostart entry; notifications are additions to the windows and on by default.
struct Settings {
    bool minimizeToTray = false;
    bool notifyLocationChanged = true;
    bool notifyRepublished = true;
    bool notifyUploadFailures = true;
    bool startWithSession = false;
    bool operator==(const Settings&) const = default;
};
inline constexpr const char* kSection = "desktop";
Settings readSettings(const conf::Settings& conf);
void writeSettings(const Settings& settings, conf::Settings& conf);

// Whether a Qt platform can show a tray icon at all: the ones that draw into memory or a bare
// screen ("offscreen", "minimal", framebuffers) have none, so no tray is made there.
bool platformHasTray(const QString& platformName);

// A message of Qt's own as a log line's level: debug and info stay debug, warnings stay
// warnings, critical ones are errors.
log::Level qtMessageLevel(QtMsgType type);

// What the tray icon shows.
enum class TrayState { Inactive, Online, Offline };
TrayState trayState(bool active, bool online);
// The tooltip: the product name, then the status line, the address, the last update and the
// names' standing, each on a line of its own when there is something to say.
QString trayTooltip(const QString& status, const QString& address, const QString& lastUpdate,
                    const QString& names = {});
// The same for systemd's one-line service status: "Active, Online; address A; last update U".
QString serviceStatus(const QString& status, const QString& address, const QString& lastUpdate);

// Counts minute cycles in which an upload failed: a cycle with a failure and no success adds
// one, a cycle with a success ends the streak, a cycle without uploads changes nothing. The
// third failing cycle in a row asks for one notification; the next one comes only after a
// success ended the streak.
class FailureStreak {
  public:
    static constexpr int kNotifyAfter = 3;
    // The end of one cycle; true when the notification is due now.
    bool cycleEnded(int failures, int successes);
    int length() const { return length_; }

  private:
    int length_ = 0;
    bool notified_ = false;
};

// The command line of vantora. Only these words are read; anything else is left to Qt (e.g.
// "-platform offscreen") or ignored as before.
struct Options {
    bool help = false, version = false, headless = false;
};
Options parseOptions(const QStringList& arguments);
QString helpText();
QString versionText(const QString& program);

// A program path as one argument of a desktop entry's Exec key: quoted (with \, ", ` and $
// escaped) when it holds a space or another reserved character, else as it is.
QString execArgument(const QString& path);
// The autostart entry that starts the program given by its path with the session, in the folder
// given (the one that holds its catalogue; none when empty).
QString autostartEntry(const QString& programPath, const QString& folder);
// $XDG_CONFIG_HOME/autostart/vantora.desktop (~/.config/autostart/...).
QString autostartPath();
// Writes (on) or removes (off) the autostart entry; the error text on failure.
std::optional<QString> applyAutostart(bool on, const QString& programPath, const QString& folder);

// The journal's priority (syslog numbers) of a log level.
int journalPriority(log::Level level);
// Whether the program runs under systemd: INVOCATION_ID is set, or JOURNAL_STREAM
// ("DEVICE:INODE") names the program's own standard error (a variable inherited from a session
// that systemd started, with standard error elsewhere, does not count).
bool underSystemd(const char* journalStream, const char* invocationId,
                  unsigned long long stderrDevice, unsigned long long stderrInode);

} // namespace vt::desktop
