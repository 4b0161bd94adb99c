// Makes a label act on a click, and on Enter or Space when it has the keyboard focus, so that
// clickable labels (counters, web addresses) stay usable without a mouse. Used by app/ and by
// the subsystems' window parts alike.
#pragma once

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

#include <functional>

namespace vt {

class LabelClick : public QObject {
  public:
    LabelClick(QLabel* label, std::function<void()> handler)
        : QObject(label), handler_(std::move(handler)) {
        label->setFocusPolicy(Qt::StrongFocus);
        label->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
            handler_();
            return true;
        }
        if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                handler_();
                return true;
            }
        }
        return false;
    }

  private:
    std::function<void()> handler_;
};

// Runs handler when the label is clicked (or activated from the keyboard).
inline void onLabelClick(QLabel* label, std::function<void()> handler) {
    new LabelClick(label, std::move(handler));
}

} // namespace vt
