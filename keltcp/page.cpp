/*
 * Property page for the control: six labelled line edits in a form under a logo, followed by a
 * version label. selectionChanged fills the edits from the control's properties by name.
 * applyChanges writes them back in a fixed order, with the port fields checked by portValue first,
 * and stops at the first failing put. Every edit sets changed_, which only a fully successful
 * apply clears.
 */
#include "keltcp/page.h"

#include "keltcp/keltcp.h"
#include "keltcp/rules.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace vt::keltcp {

using automation::Variant;

Result<std::int16_t> portValue(std::string_view field, std::string_view text) {
    // Values outside the int16 range fail with code 6, e.g. "70000" for RemotePort gives:
    // RemotePort: "70000" is out of range (-32768 to 32767).
    const std::int64_t v = leadingNumber(text);
    if (v < -32768 || v > 32767)
        return fail(std::string(field) + ": \"" + std::string(text) +
                        "\" is out of range (-32768 to 32767)",
                    6);
    return static_cast<std::int16_t>(v);
}

PropertiesPage::PropertiesPage(QWidget* parent) : QWidget(parent) {
    setObjectName("Properties");
    setWindowTitle("kelTCP");
    auto* outer = new QVBoxLayout(this);
    auto* logo = new QLabel("kelTCP", this);
    logo->setObjectName("Logo");
    logo->setAccessibleName("kelTCP logo");
    outer->addWidget(logo);
    // The form must be the second item of outer, after the logo, because field() finds it as item
    // 1.
    auto* form = new QFormLayout();
    outer->addLayout(form);
    setLayout(outer);
    txtRemotePort_ = field("txtRemotePort", "lblRemotePort", "RemotePort:");
    txtRemoteIP_ = field("txtRemoteIP", "lblRemoteIP", "RemoteIP: (Read Only)");
    txtRemoteHostName_ = field("txtRemoteHostName", "lblRemoteHostName", "RemoteHostName:");
    txtLocalPort_ = field("txtLocalPort", "lblLocalPort", "LocalPort:");
    txtLocalIP_ = field("txtLocalIP", "lblLocalIP", "LocalIP: (Read Only)");
    txtLocalHostName_ = field("txtLocalHostName", "lblLocalHostName", "LocalHostName: (Read Only)");
    versionLabel_ = new QLabel("Version", this);
    versionLabel_->setObjectName("VersionLabel");
    outer->addWidget(versionLabel_);
    outer->addStretch();
    // The texts set here differ from the edits' empty start, so their textChanged signals set
    // changed_.
    initialize();
}

QLineEdit* PropertiesPage::field(const char* name, const char* label, const char* caption) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    auto* lbl = new QLabel(caption, this);
    lbl->setObjectName(label);
    lbl->setBuddy(edit);
    edit->setAccessibleName(caption);
    // Relies on the logo-then-form order built in the constructor.
    static_cast<QFormLayout*>(static_cast<QVBoxLayout*>(layout())->itemAt(1)->layout())
        ->addRow(lbl, edit);
    connect(edit, &QLineEdit::textChanged, this, [this] { changed_ = true; });
    return edit;
}

void PropertiesPage::initialize() {
    txtRemotePort_->setText("0");
    txtRemoteIP_->setText("");
    txtRemoteHostName_->setText("");
    txtLocalPort_->setText("0");
    txtLocalIP_->setText("127.0.0.1");
    txtLocalHostName_->setText("127.0.0.1");
}

void PropertiesPage::selectionChanged(automation::IDispatch* control) {
    if (!control)
        return;
    // A property that cannot be read shows as empty text.
    auto text = [control](const char* name) {
        auto v = automation::getProperty(control, std::string_view(name));
        return QString::fromStdString(v ? v->toString() : std::string());
    };
    // When MVersion cannot be called, the label keeps its previous text.
    if (auto v = automation::call(control, std::string_view("MVersion")))
        versionLabel_->setText(QString::fromStdString(v->toString()));
    txtRemotePort_->setText(text("PRemotePort"));
    txtRemoteIP_->setText(text("PRemoteIP"));
    txtRemoteHostName_->setText(text("PRemoteHostName"));
    txtLocalPort_->setText(text("PLocalPort"));
    txtLocalIP_->setText(text("PLocalIP"));
    txtLocalHostName_->setText(text("PLocalHostName"));
}

Status PropertiesPage::applyChanges(automation::IDispatch* control) {
    if (!control)
        return fail("No control is selected.");
    auto put = [control](const char* name, const Variant& v) {
        return automation::putProperty(control, std::string_view(name), v);
    };
    auto port = [&](const char* name, QLineEdit* edit) -> Status {
        // name + 1 drops the leading "P", so messages say "RemotePort".
        auto v = portValue(std::string_view(name + 1), edit->text().toStdString());
        if (!v)
            return v.error();
        return put(name, *v);
    };
    auto text = [&](const char* name, QLineEdit* edit) {
        return put(name, edit->text().toStdString());
    };
    // The read-only fields are put as well, and the control's setters for them keep their value.
    // Puts made before a failure stay applied, and changed_ stays set.
    if (auto s = port("PRemotePort", txtRemotePort_); !s)
        return s;
    if (auto s = text("PRemoteIP", txtRemoteIP_); !s)
        return s;
    if (auto s = text("PRemoteHostName", txtRemoteHostName_); !s)
        return s;
    if (auto s = port("PLocalPort", txtLocalPort_); !s)
        return s;
    if (auto s = text("PLocalIP", txtLocalIP_); !s)
        return s;
    if (auto s = text("PLocalHostName", txtLocalHostName_); !s)
        return s;
    changed_ = false;
    return okStatus();
}

} // namespace vt::keltcp
