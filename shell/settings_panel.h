// A page of the extension settings window (File > "Network Settings…"): each extension that has
// settings in vantora.conf gives one panel, which fills its controls from the settings and writes
// them back when the user presses "OK". The subsystems implement their panels and hand them over
// through Parts::settingsPanels; app/ (network_settings) shows them as tabs; the tests drive them.
#pragma once

#include "outside/conf/conf.h"

#include <QString>
#include <QWidget>

namespace vt {

class SettingsPanel : public QWidget {
  public:
    using QWidget::QWidget;
    // The tab's caption, e.g. "Address".
    virtual QString title() const = 0;
    // Fills the controls from the settings.
    virtual void load(const conf::Settings& settings) = 0;
    // Writes the controls' values into the settings (only this panel's keys).
    virtual void store(conf::Settings& settings) const = 0;
};

} // namespace vt
