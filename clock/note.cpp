/*
 * A word-wrapped label, hidden until it has something to say, that tells whether the system's time
 * service keeps the clock or why the clock could not be set. addClockNote returns a note already
 * in the window before building one, so repeated calls leave a single note.
 */
#include "clock/note.h"

#include <QGridLayout>
#include <QGroupBox>

namespace vt::clocksync {

ClockNote::ClockNote(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("ClockNote"));
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    hide();
}

void ClockNote::showKept() {
    setText(QStringLiteral("This computer's clock is kept by the system's time service."));
    show();
}

bool ClockNote::showCannotSet(const QString& reason) {
    setText(QStringLiteral("The clock could not be set: %1.").arg(reason));
    show();
    // Only the first call in the object's life returns true; later calls still replace the text
    // but return false.
    const bool first = !cannotSetSaid_;
    cannotSetSaid_ = true;
    return first;
}

void ClockNote::clearNote() {
    clear();
    hide();
}

ClockNote* addClockNote(Shell& shell) {
    if (auto* note = clockNote(shell))
        return note;
    auto* frame8 = shell.control<QGroupBox>("Frame8");
    auto* grid = frame8 ? qobject_cast<QGridLayout*>(frame8->layout()) : nullptr;
    if (!grid)
        return nullptr;
    auto* note = new ClockNote(frame8);
    // The note goes in a new row below the last and spans every column, so it sits under all of
    // Frame8's controls.
    grid->addWidget(note, grid->rowCount(), 0, 1, grid->columnCount());
    return note;
}

ClockNote* clockNote(Shell& shell) {
    return shell.window() ? shell.window()->findChild<ClockNote*>() : nullptr;
}

} // namespace vt::clocksync
