// The extension settings window, File > "Network Settings…": one tab per panel that the
// subsystems registered (Parts::settingsPanels), "OK" and "Cancel". "OK" lets every panel write
// its keys into a copy of the program-wide settings, saves that copy whole to the settings file
// and makes it the program-wide one; when the file cannot be written the window stays open and
// says why, and nothing changes.
#pragma once

#include "app/parts.h"

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QTabWidget;

namespace vt {

class NetworkSettings : public QDialog {
  public:
    NetworkSettings(QWidget* parent, const Parts& parts, std::string path);

    // "OK" without closing: false (and the reason shown) when the file could not be written.
    bool apply();
    QTabWidget* tabs() const { return tabs_; }

    void accept() override;

  private:
    std::string path_;
    std::vector<SettingsPanel*> panels_;
    QTabWidget* tabs_;
    QLabel* problem_;
};

// Reads the settings file once at start into the program-wide settings; an unreadable or
// malformed file gives the defaults, with the reason in the log (standard error until the log
// file opens). The next "OK" rewrites the file whole.
void loadExtensionSettings(const std::string& path);

} // namespace vt
