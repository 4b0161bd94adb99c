// Form5, "Vantora - Location Changed": tells the user that a remote file changed and where its
// new copy was saved, and lets them view it, delete it, open the remote address in the browser
// or close the window. Viewers and browsers start through the main window's registered-program
// look-up, with argument lists (never through a shell).
#pragma once

#include "shell/shell.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace vt::notify {

class Form5 : public QWidget {
  public:
    // A top-level window of its own: not a child of the main window, whose controls are found
    // by name (this window reuses some of those names). Its owner deletes it.
    explicit Form5(Shell& shell);

    // Fills the three labels (time of the save, remote address, local path).
    void setChange(const QString& when, const QString& webSite, const QString& localPath);
    // ViewFile: shows the window; with the main window's "Auto View" on, views the file at once.
    void viewFile();
    // Form_Activate: focus on "View File"; hides the window when an address label is empty.
    void formActivate();
    // The main window's "Auto View" changed: mirrors it into this window's box.
    void setAutoView(bool on);

    // Event handlers by control name.
    void command2Click(); // View File
    void command3Click(); // Delete File
    void command1Click(); // Close
    void label2Click();   // the remote address, opened in the browser

  protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    Shell& shell_;
    QLabel* label2_;
    QLabel* label4_;
    QLabel* label5_;
    QPushButton* command2_;
    QPushButton* command1_;
    QCheckBox* check1_;
    QCheckBox* check2_;
};

// The document type of a saved copy: its file name's last "." and what follows; the whole
// path when the file name has no ".".
QString documentType(const QString& path);

} // namespace vt::notify
