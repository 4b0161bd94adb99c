// Running without a display as a user service: the headless mode, the dialogs that log instead
// of asking, systemd's readiness and watchdog messages, and the journal as a further receiver
// of the log's lines.
#pragma once

#include "outside/hosted/hosted.h"

#include <QString>

class QObject;

namespace vt::desktop {

// Whether the program runs with --headless (set once at start).
bool headless();
void setHeadless(bool on);

// Dialogs that nobody sees: what would be asked or shown is logged, and the answer is the safe
// one (a file dialog or input box is cancelled, a question answered "No").
class LoggedDialogs : public hosted::Dialogs {
  public:
    std::optional<FileChoice> chooseFile(const FileRequest& request) override;
    std::optional<std::string> inputBox(const std::string& prompt, const std::string& title,
                                        const std::string& proposed) override;
    bool askYesNo(const std::string& text, const std::string& title) override;
    void message(const std::string& text, const std::string& title) override;
};

// systemd's notification socket ($NOTIFY_SOCKET); each does nothing without one.
void notifyReady(const QString& status);
void notifyStatus(const QString& status);
void notifyStopping();
// Sends "WATCHDOG=1" from the event loop at half the interval systemd asks for
// ($WATCHDOG_USEC); false when no watchdog is asked for.
bool startWatchdog(QObject* context);

// Under systemd ($JOURNAL_STREAM or $INVOCATION_ID), sends every log line to the journal with
// its priority as well; false otherwise.
bool installJournal();

} // namespace vt::desktop
