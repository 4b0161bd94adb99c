// The "Address" page of the extension settings window: the address sources in the order they
// are tried (each with its check box; "Move Up"/"Move Down"), the echo address, "Use IPv6",
// "Accept private addresses", "Republish at once when the address changes", and "Test now",
// which asks every enabled source once and shows what each gave without publishing anything;
// below, whether the router's events are heard.
#pragma once

#include "publish/sources/rules.h"
#include "shell/settings_panel.h"

#include <functional>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace vt::address {

// Q_OBJECT: the settings window and tests find panels by type (findChild, qobject_cast).
class AddressPanel : public SettingsPanel {
    Q_OBJECT

  public:
    // nameSource asks the computer's name once (the window's own controls); may be empty.
    // routerEvents says whether the router's events are heard (shown after "Router events:",
    // kept current while the page is open); may be empty.
    explicit AddressPanel(QWidget* parent,
                          std::function<sources::Outcome(const sources::Settings&)> nameSource = {},
                          std::function<QString()> routerEvents = {});

    QString title() const override;
    void load(const conf::Settings& settings) override;
    void store(conf::Settings& settings) const override;

    // The settings as the controls show them (keys the page does not show kept from load()).
    sources::Settings shown() const;
    // "Test now": asks each enabled source once; the lines also appear in the results box.
    QStringList testNow();

  private:
    void move(int by);

    std::function<sources::Outcome(const sources::Settings&)> nameSource_;
    sources::Settings loaded_;
    QListWidget* list_;
    QPushButton *up_, *down_, *test_;
    QLineEdit* echo_;
    QCheckBox *ipv6_, *private_, *react_;
    QPlainTextEdit* results_;
    std::function<QString()> routerEventsText_;
    QLineEdit* routerEvents_;
};

} // namespace vt::address
