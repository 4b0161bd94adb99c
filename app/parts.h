// How the subsystems plug into the main window. form1_wiring.cpp constructs each subsystem's
// parts with the Shell and fills the hooks below; Form1 dispatches the Shell's cross-subsystem
// calls and its own button events to them. A hook left empty does nothing.
#pragma once

#include "shell/shell.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace vt {
class SettingsPanel; // shell/settings_panel.h
}

namespace vt {

struct Parts {
    std::function<void()> detectAddress;     // DetectAddress
    std::function<void()> syncClock;         // SyncClock (also "Synchronize Now")
    std::function<void()> checkIP;           // CheckIP
    std::function<void()> checkTextFiles;    // CheckTextFiles
    std::function<void()> activateClicked;   // Command4_Click
    std::function<void()> refreshFileList;   // Command1_Click while it reads "Manage"
    std::function<void()> unloadHiddenForms; // unloads Form2 and Form6
    std::function<void(std::int64_t fileId, const std::string& pageText)> fillLinkList;
    // Check2_Click: the main window's "Auto View" value, for the notification window's copy.
    std::function<void(int value)> autoViewChanged;
    // The program ends (its shutdown, which ends the process without unwinding): parts give
    // back what others hold for them (a router's event subscription).
    std::function<void()> ending;

    // Extension settings panels, one per extension, shown as the tabs of the extension settings
    // window in this order; each makes a new panel (a vt::SettingsPanel) for the given parent.
    std::vector<std::function<SettingsPanel*(QWidget* parent)>> settingsPanels;

    // Keeps a part alive as long as the window; returns it for the hooks to capture.
    // Parts are destroyed before the window's controls and before the catalogue closes.
    template <class T> T& keep(std::unique_ptr<T> part) {
        T& ref = *part;
        kept.push_back(std::shared_ptr<T>(std::move(part)));
        return ref;
    }
    std::vector<std::shared_ptr<void>> kept;
};

// Constructs every subsystem's parts and fills the hooks (form1_wiring.cpp).
void wireParts(Shell& shell, Parts& parts);

} // namespace vt
