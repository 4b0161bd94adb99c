// The "Catalogue" page of the settings window: "Keep the catalogue key in my keyring". When the
// user changes the choice and presses "OK", the key moves (key file <-> keyring) before the
// choice is written; a move that fails keeps the old choice and says why on the page.
#pragma once

#include "outside/result.h"
#include "shell/settings_panel.h"

#include <functional>

class QCheckBox;
class QLabel;

namespace vt::catalogue {

// Q_OBJECT: the settings window and tests find panels by type (findChild, qobject_cast).
class KeyPanel : public SettingsPanel {
    Q_OBJECT

  public:
    // move performs the move of the key (keyring::moveKey unless a test gives another).
    explicit KeyPanel(QWidget* parent = nullptr, std::function<Status(bool toKeyring)> move = {});
    QString title() const override;
    void load(const conf::Settings& settings) override;
    void store(conf::Settings& settings) const override;

  private:
    QCheckBox* keyring_;
    QLabel* note_;
    std::function<Status(bool)> move_;
    mutable bool kept_ = false; // where the key is now: true = the keyring
};

} // namespace vt::catalogue
