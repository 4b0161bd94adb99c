// The line under the clock settings (Frame8) that tells what became of setting the clock: that
// the system's time service keeps it, or why it could not be set. Hidden while there is nothing
// to tell.
#pragma once

#include "shell/shell.h"

#include <QLabel>

namespace vt::clocksync {

// Q_OBJECT: SyncClock finds the note by type.
class ClockNote final : public QLabel {
    Q_OBJECT

  public:
    explicit ClockNote(QWidget* parent = nullptr);
    // "This computer's clock is kept by the system's time service."
    void showKept();
    // The reason the clock could not be set; true the first time in this run (the caller then
    // logs it as a warning), false after.
    bool showCannotSet(const QString& reason);
    // Nothing to tell: the clock was set.
    void clearNote();

  private:
    bool cannotSetSaid_ = false;
};

// Puts a note under the controls of the main window's Frame8 (once); nullptr without Frame8.
ClockNote* addClockNote(Shell& shell);
// The main window's note; nullptr when none was added.
ClockNote* clockNote(Shell& shell);

} // namespace vt::clocksync
