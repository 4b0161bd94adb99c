/*
 * Builds a form for the clock settings and moves values between its fields and conf::Settings
 * through readClockSettings and writeClockSettings. load fills every field from the settings as
 * read. store reads the settings again, overwrites only the members the form shows and writes the
 * struct back, so any other member is written back as it was read. Server lists are comma-joined
 * text in the fields and vectors of strings in the settings, converted by joined and split.
 */
#include "clock/panel.h"

#include "outside/timeclient/clock_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStringList>

#include <algorithm>

namespace vt::clocksync {
namespace {

using timeproto::Protocol;

// A caption that is its field's buddy, so the field reads with its caption.
void addRow(QFormLayout* form, const QString& caption, QWidget* field) {
    auto* label = new QLabel(caption);
    label->setBuddy(field);
    // The accessible name drops every ampersand and colon, so "N&TP servers:" becomes "NTP
    // servers" and the mnemonic marker is not read aloud.
    field->setAccessibleName(QString(caption).remove(QLatin1Char('&')).remove(QLatin1Char(':')));
    form->addRow(label, field);
}

// Inverse of split for display: {"a", "b"} becomes "a, b", and an empty vector gives an empty
// field.
QString joined(const std::vector<std::string>& items) {
    QStringList out;
    for (const auto& i : items)
        out << QString::fromStdString(i);
    return out.join(QStringLiteral(", "));
}

std::vector<std::string> split(const QString& text) {
    std::vector<std::string> out;
    // SkipEmptyParts drops pieces with nothing between commas, and the isEmpty test drops pieces
    // of only blanks after trimming, so " a, ,b," yields {"a", "b"}.
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString item = part.trimmed();
        if (!item.isEmpty())
            out.push_back(item.toStdString());
    }
    return out;
}

} // namespace

ClockPanel::ClockPanel(QWidget* parent) : SettingsPanel(parent) {
    setObjectName(QStringLiteral("ClockPanel"));
    auto* form = new QFormLayout(this);
    protocol_ = new QComboBox(this);
    protocol_->setObjectName(QStringLiteral("ClockProtocol"));
    // In the order of Protocol.
    protocol_->addItems({QStringLiteral("Time protocol (RFC 868)"), QStringLiteral("NTP"),
                         QStringLiteral("NTS (authenticated NTP)")});
    addRow(form, QStringLiteral("&Ask for the time with:"), protocol_);
    ntpServers_ = new QLineEdit(this);
    ntpServers_->setObjectName(QStringLiteral("NtpServers"));
    ntpServers_->setToolTip(QStringLiteral("Host names or addresses, separated by commas"));
    addRow(form, QStringLiteral("N&TP servers:"), ntpServers_);
    ntsServers_ = new QLineEdit(this);
    ntsServers_->setObjectName(QStringLiteral("NtsServers"));
    ntsServers_->setToolTip(QStringLiteral("Host names of servers that offer NTS, separated by "
                                           "commas"));
    addRow(form, QStringLiteral("NT&S servers:"), ntsServers_);
    caFile_ = new QLineEdit(this);
    caFile_->setObjectName(QStringLiteral("NtsCaFile"));
    caFile_->setPlaceholderText(QStringLiteral("the system's certificates"));
    addRow(form, QStringLiteral("NTS &CA file:"), caFile_);
    samples_ = new QSpinBox(this);
    samples_->setObjectName(QStringLiteral("NtpSamples"));
    // QSpinBox::setValue clamps to this range, so a stored count outside 1 to 8 loads as the
    // nearer end and store then writes that clamped value back.
    samples_->setRange(1, 8);
    addRow(form, QStringLiteral("&Requests per query:"), samples_);
    defer_ = new QCheckBox(
        QStringLiteral("&Leave the clock to the system's time service while it keeps it"), this);
    defer_->setObjectName(QStringLiteral("DeferToSystemService"));
    form->addRow(defer_);
    timedated_ = new QCheckBox(
        QStringLiteral("Ask the system to set the clock when I may &not (asks for consent)"), this);
    timedated_->setObjectName(QStringLiteral("UseTimedated"));
    form->addRow(timedated_);
    // Tab order follows the layout.
    setTabOrder(protocol_, ntpServers_);
    setTabOrder(ntpServers_, ntsServers_);
    setTabOrder(ntsServers_, caFile_);
    setTabOrder(caFile_, samples_);
    setTabOrder(samples_, defer_);
    setTabOrder(defer_, timedated_);
}

QString ClockPanel::title() const {
    return QStringLiteral("Clock");
}

void ClockPanel::load(const conf::Settings& settings) {
    const auto s = timeproto::readClockSettings(settings);
    // The combo index is the enum's integer value, which is why the items must stay in Protocol's
    // order.
    protocol_->setCurrentIndex(static_cast<int>(s.protocol));
    // The lists show from their start.
    ntpServers_->setText(joined(s.ntpServers));
    ntpServers_->setCursorPosition(0);
    ntsServers_->setText(joined(s.ntsServers));
    ntsServers_->setCursorPosition(0);
    caFile_->setText(QString::fromStdString(s.ntsCaFile));
    samples_->setValue(s.samples);
    defer_->setChecked(s.deferToSystemService);
    timedated_->setChecked(s.useTimedated);
}

void ClockPanel::store(conf::Settings& settings) const {
    auto s = timeproto::readClockSettings(settings);
    // The clamp keeps the cast inside the three items; an index of -1, which a QComboBox reports
    // when it has no current item, becomes 0, the first entry.
    s.protocol = static_cast<Protocol>(std::clamp(protocol_->currentIndex(), 0, 2));
    s.ntpServers = split(ntpServers_->text());
    s.ntsServers = split(ntsServers_->text());
    // Trimming makes a field of only blanks store an empty path, the same as an empty field
    // showing its placeholder.
    s.ntsCaFile = caFile_->text().trimmed().toStdString();
    s.samples = samples_->value();
    s.deferToSystemService = defer_->isChecked();
    s.useTimedated = timedated_->isChecked();
    timeproto::writeClockSettings(s, settings);
}

} // namespace vt::clocksync
