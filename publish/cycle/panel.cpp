/*
 * Keeps one hidden Writer object per main window that batches writes to four status labels and the
 * two lists. Each Batch raises a count in it, and the batched* entry points use it only while that
 * count is above zero. A write is stored as a waiting value and shown either on a 50 ms
 * single-shot timer or when a batch ends, and a read returns the waiting value. Before each write
 * or read, the Writer compares the control with what it last showed; if other code changed the
 * control, the waiting change is dropped.
 */
#include "publish/cycle/panel.h"

#include <QElapsedTimer>
#include <QPointer>

#include <array>
#include <cstring>
#include <optional>

namespace vt::panel {
namespace {

// Shortest gap between two showings; changed() waits out the rest of it.
constexpr int kIntervalMs = 50;
// Object name under which the Writer is found again among the window's direct children.
constexpr const char* kName = "vtStatusBatch";
constexpr std::array<const char*, 4> kLabels = {"Label31", "Label32", "Label33", "Label34"};

// Position of a label in kLabels, or -1; batched* then report false, so any other label is written
// directly.
int labelIndex(const char* label) {
    for (std::size_t i = 0; i < kLabels.size(); ++i)
        if (std::strcmp(label, kLabels[i]) == 0)
            return static_cast<int>(i);
    return -1;
}

// The window's batched values: what each control shows as far as the batch knows, and what
// waits to be shown. A control whose content differs from what the batch knows was changed by
// other code after the batch's waiting change was made: the waiting change is dropped.
class Writer : public QObject {
  public:
    // The window is the Writer's parent, so it lives as long as the window and is never deleted by
    // a Batch.
    explicit Writer(Shell& shell) : QObject(shell.window()) {
        setObjectName(QString::fromLatin1(kName));
        for (std::size_t i = 0; i < kLabels.size(); ++i)
            labels_[i].widget = shell.control<QLabel>(kLabels[i]);
        for (int i = 0; i < 2; ++i)
            lists_[static_cast<std::size_t>(i)].widget = panel::list(shell, i);
        // Single-shot: each delayed showing is started by changed() again, and only when none is
        // pending.
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { flush(); });
    }

    // Live Batch objects; nested batches share this one Writer.
    int batches = 0;

    void setText(int i, const QString& text) {
        Label& l = label(i);
        l.waiting = text;
        changed();
    }
    QString text(int i) {
        Label& l = label(i);
        if (l.waiting)
            return *l.waiting;
        return l.widget ? l.widget->text() : QString();
    }
    // Dropping earlier additions here means items added before a clear never reach the widget.
    void clearList(int i) {
        List& l = list(i);
        l.clear = true;
        l.added.clear();
        changed();
    }
    void addToList(int i, const QString& item) {
        List& l = list(i);
        l.added << item;
        changed();
    }

    // Shows every waiting value, records what was shown as known, and restarts the gap clock; a
    // control that was destroyed (null QPointer) just loses its waiting value.
    void flush() {
        timer_.stop();
        for (std::size_t i = 0; i < labels_.size(); ++i) {
            Label& l = label(static_cast<int>(i));
            if (l.waiting && l.widget) {
                l.widget->setText(*l.waiting);
                l.known = *l.waiting;
            }
            l.waiting.reset();
        }
        for (std::size_t i = 0; i < lists_.size(); ++i) {
            List& l = list(static_cast<int>(i));
            if (l.widget) {
                if (l.clear)
                    l.widget->clear();
                if (!l.added.isEmpty())
                    l.widget->addItems(l.added);
                // The count after the change becomes known, so list() can later tell whether other
                // code added or removed items.
                l.known = l.widget->count();
            }
            l.clear = false;
            l.added.clear();
        }
        sinceFlush_.start();
    }

  private:
    struct Label {
        QPointer<QLabel> widget;
        QString known;
        std::optional<QString> waiting;
    };
    struct List {
        QPointer<QListWidget> widget;
        int known = 0;
        bool clear = false;
        QStringList added;
    };

    // The label's state after a look at the control.
    Label& label(int i) {
        Label& l = labels_[static_cast<std::size_t>(i)];
        // A text that differs from the last one shown means other code set it after the waiting
        // change, so that newer text wins.
        if (l.widget && l.widget->text() != l.known) {
            l.waiting.reset();
            l.known = l.widget->text();
        }
        return l;
    }
    List& list(int i) {
        List& l = lists_[static_cast<std::size_t>(i)];
        // Only the item count is compared: another change that keeps the count the same goes
        // unnoticed.
        if (l.widget && l.widget->count() != l.known) {
            l.clear = false;
            l.added.clear();
            l.known = l.widget->count();
        }
        return l;
    }

    // Shows at once when the last showing is long enough ago, else when it will be.
    void changed() {
        // A showing is already due and will take this change with it.
        if (timer_.isActive())
            return;
        // Before the first showing the clock is invalid and counts as a full gap, so the first
        // change is shown at once; e.g. shown at 0 ms and changed at 20 ms starts the timer for 30
        // ms.
        const qint64 since = sinceFlush_.isValid() ? sinceFlush_.elapsed() : kIntervalMs;
        if (since >= kIntervalMs)
            flush();
        else
            timer_.start(static_cast<int>(kIntervalMs - since));
    }

    std::array<Label, 4> labels_;
    std::array<List, 2> lists_;
    QTimer timer_;
    QElapsedTimer sinceFlush_;
};

Writer* writer(Shell& shell, bool make) {
    QWidget* window = shell.window();
    if (!window)
        return nullptr;
    // The cast tells the Writer apart from another child that might carry the same name.
    auto* w = dynamic_cast<Writer*>(
        window->findChild<QObject*>(QString::fromLatin1(kName), Qt::FindDirectChildrenOnly));
    if (!w && make)
        w = new Writer(shell);
    return w;
}

// The writer while a batch lives, else nullptr.
Writer* active(Shell& shell) {
    Writer* w = writer(shell, false);
    return w && w->batches > 0 ? w : nullptr;
}

} // namespace

Batch::Batch(Shell& shell) : shell_(shell) {
    if (Writer* w = writer(shell, true))
        ++w->batches;
}

// Shows what waits before leaving, so every batch end, inner ones included, brings the window up
// to date.
Batch::~Batch() {
    if (Writer* w = writer(shell_, false)) {
        w->flush();
        --w->batches;
    }
}

void showNow(Shell& shell) {
    if (Writer* w = active(shell))
        w->flush();
}

bool batchedSetText(Shell& shell, const char* label, const QString& text) {
    const int i = labelIndex(label);
    // Labels outside kLabels are never looked up, so no Writer is needed for them.
    Writer* w = i >= 0 ? active(shell) : nullptr;
    if (w)
        w->setText(i, text);
    return w;
}

bool batchedText(Shell& shell, const char* label, QString& text) {
    const int i = labelIndex(label);
    Writer* w = i >= 0 ? active(shell) : nullptr;
    if (w)
        text = w->text(i);
    return w;
}

bool batchedClearList(Shell& shell, int index) {
    Writer* w = active(shell);
    if (w)
        w->clearList(index);
    return w;
}

bool batchedAddToList(Shell& shell, int index, const QString& item) {
    Writer* w = active(shell);
    if (w)
        w->addToList(index, item);
    return w;
}

} // namespace vt::panel
