// Small accessors for the main window's status panel and option controls, by control name.
// A missing control is a wiring fault; the accessors then do nothing (and read empty/false).
#pragma once

#include "publish/cycle/rules.h"
#include "shell/shell.h"

#include <QAbstractButton>
#include <QLabel>
#include <QListWidget>
#include <QString>
#include <QTimer>

namespace vt::panel {

// While a Batch lives (they nest), what the cycle writes into the status values that change
// with every file ("Last Check:", "Last Update:", both counters and both lists) reaches the
// window at most every 50 ms and when the batch ends, so a long cycle does not lay the window
// out again for every file; reads see the values as written. A value that other code changes
// meanwhile takes that change over what was waiting.
class Batch {
  public:
    explicit Batch(Shell& shell);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

  private:
    Shell& shell_;
};

// Shows what waits in a batch now: called before anything that may change the same values
// without the batch (an activation, the dialer's events), so that those changes come after.
void showNow(Shell& shell);

// The batched forms of the functions below; false when the control is not batched now.
bool batchedSetText(Shell& shell, const char* label, const QString& text);
bool batchedText(Shell& shell, const char* label, QString& text);
bool batchedClearList(Shell& shell, int index);
bool batchedAddToList(Shell& shell, int index, const QString& item);

inline void setText(Shell& shell, const char* label, const QString& text) {
    if (batchedSetText(shell, label, text))
        return;
    if (auto* l = shell.control<QLabel>(label))
        l->setText(text);
}
inline QString text(Shell& shell, const char* label) {
    QString t;
    if (batchedText(shell, label, t))
        return t;
    auto* l = shell.control<QLabel>(label);
    return l ? l->text() : QString();
}
inline bool checked(Shell& shell, const char* box) {
    auto* b = shell.control<QAbstractButton>(box);
    return b && b->isChecked();
}
inline void setChecked(Shell& shell, const char* box, bool on) {
    if (auto* b = shell.control<QAbstractButton>(box))
        b->setChecked(on);
}
inline QString caption(Shell& shell, const char* button) {
    auto* b = shell.control<QAbstractButton>(button);
    return b ? b->text() : QString();
}
inline void setCaption(Shell& shell, const char* button, const QString& text) {
    if (auto* b = shell.control<QAbstractButton>(button))
        b->setText(text);
}
inline void setEnabled(Shell& shell, const char* name, bool on) {
    if (auto* w = shell.control<QWidget>(name))
        w->setEnabled(on);
}
// List1(0) and List1(1).
inline QListWidget* list(Shell& shell, int index) {
    return shell.control<QListWidget>(index == 0 ? "List1_0" : "List1_1");
}
inline void clearList(Shell& shell, int index) {
    if (batchedClearList(shell, index))
        return;
    if (auto* l = list(shell, index))
        l->clear();
}
inline void addToList(Shell& shell, int index, const QString& item) {
    if (batchedAddToList(shell, index, item))
        return;
    if (auto* l = list(shell, index))
        l->addItem(item);
}
// A counter label: its number plus one (an empty caption counts as 0).
inline void bumpCounter(Shell& shell, const char* label) {
    setText(shell, label, QString::number(text(shell, label).trimmed().toLongLong() + 1));
}
// The connected test: "I have Cable Modem" is checked or the dialer reports a connection.
inline bool connected(Shell& shell) {
    return checked(shell, "Check5") || shell.dialer().connected();
}
// Whether the activation timer Timer1 exists as a QTimer child of the main window.
inline QTimer* timer1(Shell& shell) {
    return shell.window()->findChild<QTimer*>("Timer1");
}
// Starts Timer1 afresh with the activation interval, as every cycle and pass ends.
inline void armTimer1(Shell& shell) {
    if (QTimer* t = timer1(shell)) {
        t->setInterval(publish::timer1IntervalMs());
        t->start();
    }
}

} // namespace vt::panel
