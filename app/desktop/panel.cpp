/*
 * Builds the "Desktop" settings page as five check boxes in two groups and moves their state to
 * and from the [desktop] section through readSettings and writeSettings. store also writes or
 * removes the session autostart entry, but only when that box changed, and logs the outcome.
 */
#include "app/desktop/panel.h"

#include "app/desktop/rules.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QVBoxLayout>

namespace vt::desktop {
namespace {
// Each box gets an object name so tests and the settings window can find it, and joins its group's
// layout.
QCheckBox* box(const char* name, const QString& text, QWidget* parent, QLayout* layout) {
    auto* b = new QCheckBox(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    layout->addWidget(b);
    return b;
}
} // namespace

Panel::Panel(QWidget* parent) : SettingsPanel(parent) {
    setObjectName(QStringLiteral("desktopPanel"));
    auto* root = new QVBoxLayout(this);
    auto* window = new QGroupBox(QStringLiteral("Window"), this);
    auto* windowLayout = new QVBoxLayout(window);
    // The mnemonic letters M, S, L, R and F are all different within the page.
    minimizeToTray_ =
        box("minimizeToTray", QStringLiteral("&Minimize to the tray (when the desktop has one)"),
            window, windowLayout);
    startWithSession_ =
        box("startWithSession", QStringLiteral("&Start with my session"), window, windowLayout);
    root->addWidget(window);
    auto* notify = new QGroupBox(QStringLiteral("Desktop notifications"), this);
    auto* notifyLayout = new QVBoxLayout(notify);
    notifyLocationChanged_ =
        box("notifyLocationChanged", QStringLiteral("When a remote file's &location changed"),
            notify, notifyLayout);
    notifyRepublished_ = box("notifyRepublished",
                             QStringLiteral("When the address changed and pages were &republished"),
                             notify, notifyLayout);
    notifyUploadFailures_ =
        box("notifyUploadFailures", QStringLiteral("When uploads &failed three cycles in a row"),
            notify, notifyLayout);
    root->addWidget(notify);
    root->addStretch(1);
}

QString Panel::title() const {
    return QStringLiteral("Desktop");
}

void Panel::load(const conf::Settings& settings) {
    // Keys missing from settings take the defaults of Settings through readSettings.
    const Settings s = readSettings(settings);
    minimizeToTray_->setChecked(s.minimizeToTray);
    notifyLocationChanged_->setChecked(s.notifyLocationChanged);
    notifyRepublished_->setChecked(s.notifyRepublished);
    notifyUploadFailures_->setChecked(s.notifyUploadFailures);
    startWithSession_->setChecked(s.startWithSession);
}

void Panel::store(conf::Settings& settings) const {
    // Read before writeSettings, so the change check below compares with what was stored.
    const Settings before = readSettings(settings);
    // Every field is set from its box, so no default leaks into what is written.
    Settings s;
    s.minimizeToTray = minimizeToTray_->isChecked();
    s.notifyLocationChanged = notifyLocationChanged_->isChecked();
    s.notifyRepublished = notifyRepublished_->isChecked();
    s.notifyUploadFailures = notifyUploadFailures_->isChecked();
    s.startWithSession = startWithSession_->isChecked();
    // The settings are written whether or not the autostart change below succeeds.
    writeSettings(s, settings);
    if (s.startWithSession != before.startWithSession) {
        // The entry gets this program's path and the current folder, so a session start runs in
        // the folder the program runs in now.
        if (auto failed = applyAutostart(
                s.startWithSession, QCoreApplication::applicationFilePath(), QDir::currentPath()))
            log::warning("desktop.autostart_failed", {{"reason", failed->toStdString()}});
        else
            log::info(s.startWithSession ? "desktop.autostart_on" : "desktop.autostart_off",
                      {{"entry", autostartPath().toStdString()}});
    }
}

} // namespace vt::desktop
