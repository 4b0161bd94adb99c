// The "Servers" page of the extension settings window: HTTP/1.1 for http:// addresses, the
// stall bound, the size ceiling, "Require TLS" for FTP, and the SFTP key file and agent.
#pragma once

#include "shell/settings_panel.h"

class QCheckBox;
class QLineEdit;
class QSpinBox;

namespace vt::servers {

// Q_OBJECT: the settings window and tests find panels by type (findChild, qobject_cast).
class ServersPanel final : public SettingsPanel {
    Q_OBJECT

  public:
    explicit ServersPanel(QWidget* parent = nullptr);
    QString title() const override;
    void load(const conf::Settings& settings) override;
    void store(conf::Settings& settings) const override;

  private:
    QCheckBox* http11_;
    QSpinBox* stall_;
    QSpinBox* ceilingMiB_;
    QCheckBox* requireTls_;
    QLineEdit* keyFile_;
    QCheckBox* agent_;
};

} // namespace vt::servers
