// The "Clock" page of the extension settings window: the protocol that asks for the time (the
// Time protocol, NTP or NTS), the NTP and NTS server lists, NTS's CA file, the samples of one
// query, and how the clock is set on a system with a time service of its own.
#pragma once

#include "shell/settings_panel.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace vt::clocksync {

// Q_OBJECT: the settings window and tests find panels by type (findChild, qobject_cast).
class ClockPanel final : public SettingsPanel {
    Q_OBJECT

  public:
    explicit ClockPanel(QWidget* parent = nullptr);
    QString title() const override;
    void load(const conf::Settings& settings) override;
    void store(conf::Settings& settings) const override;

  private:
    QComboBox* protocol_;
    QLineEdit* ntpServers_;
    QLineEdit* ntsServers_;
    QLineEdit* caFile_;
    QSpinBox* samples_;
    QCheckBox* defer_;
    QCheckBox* timedated_;
};

} // namespace vt::clocksync
