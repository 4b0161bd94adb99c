// The tray icon (a StatusNotifierItem where the desktop has one): its picture follows the
// state (inactive, active on line, active off line), its tooltip the status line, address and
// last update; its menu shows the window, activates or deactivates (the "Activate" button's own
// handler), synchronises the clock and closes the program (the one shutdown). With the
// [desktop] setting minimizeToTray and a tray present, minimising hides the window to the tray.
#pragma once

#include "app/desktop/rules.h"
#include "shell/shell.h"

#include <QObject>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace vt::desktop {

class Tray : public QObject {
  public:
    explicit Tray(Shell& shell);
    ~Tray() override;

    // Reads the window's state into the icon, its tooltip and the menu's captions.
    void refresh();
    TrayState state() const { return state_; }
    QSystemTrayIcon* icon() const { return icon_; }
    QMenu* menu() const { return menu_; }
    // The menu's entries by objectName: trayShow, trayActivate, traySync, trayClose.
    QAction* action(const char* name) const;

    // Shows the main window normally and brings it forward.
    void showWindow();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    Shell& shell_;
    QSystemTrayIcon* icon_;
    QMenu* menu_;
    QTimer* refresh_;
    TrayState state_ = TrayState::Inactive;
};

} // namespace vt::desktop
