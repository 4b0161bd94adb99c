// The program on the desktop and without one: the tray icon, desktop notifications, File >
// "Log", the "Desktop" settings panel, the autostart entry, and the headless service's pieces
// (service.h). form1_wiring.cpp adds these parts to the main window through wire().
#pragma once

#include "app/desktop/notifications.h"
#include "app/desktop/rules.h"
#include "app/desktop/service.h"
#include "app/parts.h"

namespace vt::desktop {

// Adds the desktop's parts to the window (call after the cycle's own Timer1 connection): the
// cycle watch, ended after each Timer1 tick that ran a cycle; the tray icon (not headless);
// File > "Log" before "Exit"; the "Desktop" settings panel. The watch is returned for the
// change monitor's notification hook. notifier may be given by a test; else the D-Bus one.
CycleWatch& wire(Shell& shell, Parts& parts, std::unique_ptr<Notifier> notifier = nullptr);

// Makes a File > "Log" window showing the log's last lines (the menu entry's action).
void showLog(QWidget* parent);

} // namespace vt::desktop
