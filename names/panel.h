// The "Names" page of the extension settings window: the names with their families, method and
// last result; "Add…", "Edit…", "Remove" (each takes effect at once: the list is sealed and
// written when its dialog's "OK" is pressed), "Update now", and how often an unchanged address
// is sent again (vantora.conf [names] refresh_hours, taken with the window's "OK"). The name
// dialog shows what the chosen method needs; a secret field left empty keeps the secret.
#pragma once

#include "names/part.h"
#include "shell/settings_panel.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace vt::names {

// One name's settings ("NameDialog").
class NameDialog : public QDialog {
    Q_OBJECT
  public:
    NameDialog(QWidget* parent, const Name& name);
    // The entry as the controls say (the old secret when the field was left empty).
    Name name() const;
    // "OK": closes only when the entry is sound (else the reason shows in "NameProblem").
    void accept() override;

  private:
    void methodChanged();

    Name before_;
    QFormLayout* form_;
    QLineEdit *host_, *server_, *zone_, *keyName_, *secret_, *url_, *user_, *password_, *body_,
        *successText_;
    QCheckBox *ipv4_, *ipv6_;
    QSpinBox *ttl_, *port_, *successStatus_;
    QComboBox *method_, *algorithm_, *verb_;
    QLabel* problem_;
};

class NamesPanel : public SettingsPanel {
    Q_OBJECT
  public:
    NamesPanel(QWidget* parent, Part& part);

    QString title() const override;
    void load(const conf::Settings& settings) override;
    void store(conf::Settings& settings) const override;

    // Shows the list and the last results again.
    void refresh();
    // The dialog's work, for the buttons and for tests: false with the reason shown when the
    // list could not be written.
    bool add(const Name& name);
    bool replace(int row, const Name& name);
    bool remove(int row);

  private:
    void edit(int row);
    bool save(std::vector<Name> names);

    Part& part_;
    std::vector<Name> names_;
    QTreeWidget* list_;
    QPushButton *add_, *edit_, *remove_, *update_;
    QSpinBox* refresh_;
    QLabel *ipv6_, *problem_;
};

} // namespace vt::names
