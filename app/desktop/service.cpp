/*
 * Holds the headless flag, the dialogs that answer headless questions, and the systemd side of the
 * program. The headless flag is plain module state: setHeadless writes it once from runProgram on
 * --headless, and headless() reads it afterwards. Each dialog method logs its question as a notice
 * and returns the refusing answer without waiting. The notify functions send sd_notify messages to
 * the service manager. startWatchdog pings from a QTimer owned by the caller's context object.
 * installJournal checks the environment and standard error against underSystemd, then adds a log
 * sink that forwards each line to the journal with its priority.
 */
#include "app/desktop/service.h"

#include "app/desktop/rules.h"
#include "outside/log/log.h"

#include <QObject>
#include <QTimer>

#include <cstdlib>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace vt::desktop {
namespace {
// False until setHeadless(true); read by headless() for the rest of the run.
bool headlessMode = false;
} // namespace

bool headless() {
    return headlessMode;
}

void setHeadless(bool on) {
    headlessMode = on;
}

std::optional<hosted::Dialogs::FileChoice> LoggedDialogs::chooseFile(const FileRequest& request) {
    log::notice("headless.file_dialog", {{"title", request.title}, {"answer", "cancel"}});
    return std::nullopt;
}

std::optional<std::string> LoggedDialogs::inputBox(const std::string& prompt,
                                                   const std::string& title, const std::string&) {
    log::notice("headless.input_box", {{"title", title}, {"prompt", prompt}, {"answer", "cancel"}});
    return std::nullopt;
}

bool LoggedDialogs::askYesNo(const std::string& text, const std::string& title) {
    log::notice("headless.question", {{"title", title}, {"text", text}, {"answer", "no"}});
    return false;
}

void LoggedDialogs::message(const std::string& text, const std::string& title) {
    log::notice("headless.message", {{"title", title}, {"text", text}});
}

void notifyReady(const QString& status) {
    // READY=1 and STATUS travel in one message, so the service turns ready already showing its
    // first status line; the 0 leaves $NOTIFY_SOCKET in the environment for the later calls.
    sd_notifyf(0, "READY=1\nSTATUS=%s", status.toUtf8().constData());
}

void notifyStatus(const QString& status) {
    sd_notifyf(0, "STATUS=%s", status.toUtf8().constData());
}

void notifyStopping() {
    sd_notify(0, "STOPPING=1");
}

bool startWatchdog(QObject* context) {
    uint64_t usec = 0;
    // A positive result means $WATCHDOG_USEC is meant for this process; usec is then the interval
    // in microseconds, and a zero interval is treated as no watchdog.
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return false;
    auto* timer = new QTimer(context);
    // usec / 2000 is half the interval in milliseconds: WATCHDOG_USEC=30000000 (30 s) gives 15000
    // ms; the floor of 1 keeps a sub-2000 µs interval from becoming 0 ms.
    timer->setInterval(static_cast<int>(std::max<uint64_t>(usec / 2000, 1)));
    // The lambda captures nothing and runs with context as receiver, so the pings stop when that
    // object is destroyed.
    QObject::connect(timer, &QTimer::timeout, context, [] { sd_notify(0, "WATCHDOG=1"); });
    timer->start();
    // First ping at once rather than half an interval later.
    sd_notify(0, "WATCHDOG=1");
    return true;
}

bool installJournal() {
    struct stat err {};
    // When fstat fails, device and inode are zeroed instead of left undefined, so the
    // INVOCATION_ID test carries the decision.
    if (fstat(STDERR_FILENO, &err) != 0)
        err = {};
    if (!underSystemd(std::getenv("JOURNAL_STREAM"), std::getenv("INVOCATION_ID"), err.st_dev,
                      err.st_ino))
        return false;
    log::setSink([](log::Level level, const std::string& line) {
        // The journal keeps its own time: the line goes without its time stamp.
        const std::size_t space = line.find(' ');
        const std::string message = space == std::string::npos ? line : line.substr(space + 1);
        // sd_journal_send takes a list of fields, each a format and its arguments, closed by
        // nullptr; the priority comes from journalPriority's syslog numbers.
        sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=%d", journalPriority(level),
                        "SYSLOG_IDENTIFIER=vantora", nullptr);
    });
    return true;
}

} // namespace vt::desktop
