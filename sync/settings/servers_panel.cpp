/*
 * Edits the servers settings through a form of check boxes, spin boxes and a line edit. load reads
 * servers::Settings from the conf::Settings and fills the fields; store reads them again,
 * overwrites only what the panel shows and writes them back, so any other values read returns are
 * kept. The stall is shown in whole seconds and the ceiling in whole MiB.
 */
#include "sync/settings/servers_panel.h"

#include "outside/http/server_settings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

namespace vt::servers {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// A caption that is its field's buddy, so the field reads with its caption.
void addRow(QFormLayout* form, const QString& caption, QWidget* field) {
    auto* label = new QLabel(caption);
    label->setBuddy(field);
    // "&Largest file:" becomes the accessible name "Largest file".
    field->setAccessibleName(QString(caption).remove(QLatin1Char('&')).remove(QLatin1Char(':')));
    form->addRow(label, field);
}

} // namespace

ServersPanel::ServersPanel(QWidget* parent) : SettingsPanel(parent) {
    setObjectName(QStringLiteral("ServersPanel"));
    auto* form = new QFormLayout(this);
    http11_ = new QCheckBox(QStringLiteral("Use &HTTP/1.1 for http:// addresses"), this);
    http11_->setObjectName(QStringLiteral("Http11ForHttp"));
    form->addRow(http11_);
    stall_ = new QSpinBox(this);
    stall_->setObjectName(QStringLiteral("StallSeconds"));
    // From one second to one hour; QSpinBox clamps any loaded value into this range.
    stall_->setRange(1, 3600);
    stall_->setSuffix(QStringLiteral(" s"));
    addRow(form, QStringLiteral("&Give up when no byte arrives for:"), stall_);
    ceilingMiB_ = new QSpinBox(this);
    ceilingMiB_->setObjectName(QStringLiteral("CeilingMiB"));
    // From 1 MiB to 1,048,576 MiB, which still fits the spin box's int.
    ceilingMiB_->setRange(1, 1024 * 1024);
    ceilingMiB_->setSuffix(QStringLiteral(" MiB"));
    addRow(form, QStringLiteral("&Largest file:"), ceilingMiB_);
    requireTls_ = new QCheckBox(QStringLiteral("&Require TLS for FTP servers"), this);
    requireTls_->setObjectName(QStringLiteral("RequireTls"));
    form->addRow(requireTls_);
    keyFile_ = new QLineEdit(this);
    keyFile_->setObjectName(QStringLiteral("SshKeyFile"));
    addRow(form, QStringLiteral("SFTP &key file:"), keyFile_);
    agent_ = new QCheckBox(QStringLiteral("Use my SSH &agent for SFTP"), this);
    agent_->setObjectName(QStringLiteral("SshAgent"));
    form->addRow(agent_);
    // Tab order follows the layout.
    setTabOrder(http11_, stall_);
    setTabOrder(stall_, ceilingMiB_);
    setTabOrder(ceilingMiB_, requireTls_);
    setTabOrder(requireTls_, keyFile_);
    setTabOrder(keyFile_, agent_);
}

QString ServersPanel::title() const {
    return QStringLiteral("Servers");
}

void ServersPanel::load(const conf::Settings& settings) {
    const Settings s = read(settings);
    http11_->setChecked(s.http11ForHttp);
    stall_->setValue(static_cast<int>(s.stall.count()));
    // Rounded down to whole MiB and never below 1: a ceiling of 1,500,000 bytes shows as 1 MiB.
    ceilingMiB_->setValue(static_cast<int>(std::max<std::uint64_t>(1, s.ceilingBytes / kMiB)));
    requireTls_->setChecked(s.requireTls);
    keyFile_->setText(QString::fromStdString(s.sshKeyFile));
    agent_->setChecked(s.sshAgent);
}

void ServersPanel::store(conf::Settings& settings) const {
    Settings s = read(settings);
    s.http11ForHttp = http11_->isChecked();
    s.stall = std::chrono::seconds(stall_->value());
    // A ceiling set in bytes in the file that the panel shows rounded stays as it was.
    if (static_cast<std::uint64_t>(ceilingMiB_->value()) != s.ceilingBytes / kMiB)
        s.ceilingBytes = static_cast<std::uint64_t>(ceilingMiB_->value()) * kMiB;
    s.requireTls = requireTls_->isChecked();
    // Spaces around the path are dropped before it is stored.
    s.sshKeyFile = keyFile_->text().trimmed().toStdString();
    s.sshAgent = agent_->isChecked();
    write(s, settings);
}

} // namespace vt::servers
