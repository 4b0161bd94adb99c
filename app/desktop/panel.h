// The "Desktop" page of the extension settings window: the [desktop] settings as check boxes.
#pragma once

#include "shell/settings_panel.h"

class QCheckBox;

namespace vt::desktop {

// Q_OBJECT: the settings window and tests find panels by type (findChild, qobject_cast).
class Panel : public SettingsPanel {
    Q_OBJECT

  public:
    explicit Panel(QWidget* parent = nullptr);
    QString title() const override;
    void load(const conf::Settings& settings) override;
    // Writes the settings and, as "Start with my session" says, writes or removes the autostart
    // entry (a failure goes to the log).
    void store(conf::Settings& settings) const override;

  private:
    QCheckBox* minimizeToTray_;
    QCheckBox* notifyLocationChanged_;
    QCheckBox* notifyRepublished_;
    QCheckBox* notifyUploadFailures_;
    QCheckBox* startWithSession_;
};

} // namespace vt::desktop
