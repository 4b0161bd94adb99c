/*
 * Builds the extension settings window from the panel factories in Parts and commits their edits
 * to the settings file. The constructor loads every panel from one snapshot of the current
 * settings. apply gathers all panels into a fresh copy and saves it to path_. Only after a
 * successful save does it replace the program-wide settings.
 */
#include "app/network_settings.h"

#include "outside/conf/conf.h"
#include "outside/log/log.h"
#include "shell/settings_panel.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cstdio>

namespace vt {

NetworkSettings::NetworkSettings(QWidget* parent, const Parts& parts, std::string path)
    : QDialog(parent), path_(std::move(path)) {
    setObjectName(QStringLiteral("NetworkSettings"));
    setWindowTitle(QStringLiteral("Network Settings"));
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("NetworkSettingsTabs"));
    layout->addWidget(tabs_);
    const conf::Settings current = conf::current();
    for (const auto& make : parts.settingsPanels) {
        // An empty factory, or one that returns nullptr, is skipped, so panels_ and the tabs hold
        // only real panels.
        SettingsPanel* panel = make ? make(tabs_) : nullptr;
        if (!panel)
            continue;
        panel->load(current);
        panels_.push_back(panel);
        tabs_->addTab(panel, panel->title());
    }
    // With no panels the window still shows a placeholder tab rather than an empty tab widget.
    if (panels_.empty()) {
        auto* none = new QLabel(QStringLiteral("No extension has settings."), tabs_);
        tabs_->addTab(none, QStringLiteral("Settings"));
    }
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("NetworkSettingsProblem"));
    problem_->setWordWrap(true);
    problem_->hide();
    layout->addWidget(problem_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("NetworkSettingsOK"));
    buttons->button(QDialogButtonBox::Cancel)
        ->setObjectName(QStringLiteral("NetworkSettingsCancel"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool NetworkSettings::apply() {
    // Starting from the current settings keeps the keys that no panel writes. Panels store in tab
    // order, so a later panel overwrites a key that an earlier one also wrote.
    conf::Settings next = conf::current();
    for (const SettingsPanel* panel : panels_)
        panel->store(next);
    if (Status saved = next.save(path_); !saved) {
        problem_->setText(QStringLiteral("The settings could not be saved: ") +
                          QString::fromStdString(saved.error().text));
        problem_->show();
        log::error("settings.save", {{"path", path_}, {"reason", saved.error().text}});
        return false;
    }
    conf::setCurrent(std::move(next));
    log::info("settings.saved", {{"path", path_}});
    return true;
}

void NetworkSettings::accept() {
    // The OK button's accepted signal reaches this override, so a failed save leaves the dialog
    // open with the reason shown.
    if (apply())
        QDialog::accept();
}

void loadExtensionSettings(const std::string& path) {
    std::string error;
    conf::Settings settings = conf::Settings::load(path, &error);
    // A non-empty error only adds a report; whatever load returned still becomes the current
    // settings.
    if (!error.empty()) {
        std::fprintf(stderr, "vantora: %s (using the defaults)\n", error.c_str());
        log::warning("settings.unreadable",
                     {{"path", path}, {"reason", error}, {"using", "defaults"}});
    }
    conf::setCurrent(std::move(settings));
}

} // namespace vt
