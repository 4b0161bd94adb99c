// File > "Log": a window with the last lines of the program's log.
#pragma once

#include <QDialog>

class QPlainTextEdit;

namespace vt::desktop {

class LogView : public QDialog {
  public:
    static constexpr int kLines = 300;
    explicit LogView(QWidget* parent = nullptr);
    // Reads the last lines again (the newest at the end, shown).
    void reload();
    QString text() const;

  private:
    QPlainTextEdit* text_;
};

} // namespace vt::desktop
