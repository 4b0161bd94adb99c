/*
 * Builds the "Add File" dialog: three radio options, each with a word-wrapped explanation, then OK
 * and Cancel. OK sets done_ and passes kind() to onOk_. Cancel, Escape and the close button go
 * through reject(), which calls onClose_ only while done_ is unset. So, per form, at most one of
 * the two handlers runs, and it runs once.
 */
#include "catalogue/files/add_file_form.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace vt::files {

AddFileForm::AddFileForm(std::function<void(int kind)> onOk, std::function<void()> onClose)
    : onOk_(std::move(onOk)), onClose_(std::move(onClose)) {
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Add File"));
    // Closing only hides the dialog; whoever holds it must delete it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* grid = new QGridLayout(this);
    struct Choice {
        const char* option;
        const char* caption;
        const char* label;
        const char* text;
    };
    // The table's order gives each option's kind: Option1 is 0, Option2 is 1, Option3 is 2.
    const Choice choices[] = {
        {"Option1", "HTML file with Updatable LInks ", "Label1",
         "This file normaly resides on a remote HTTP server.  When your current IP address "
         "changes, the links that you specify in this file will be updated, so they always "
         "point to your server."},
        {"Option2", "File to upload when its content changes in your computer", "Label2",
         "This file normaly resides in your computer.  When its content changes in your "
         "computer this file will be automatically uploaded to the remote server that you "
         "specify."},
        {"Option3", "File to download when its content changes on a remote server", "Label3",
         "This file normaly resides on a remote server.  When its content  changes on the "
         "remote server this file will be automatically downloaded to your computer."},
    };
    QRadioButton* options[3];
    int row = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            auto* line = new QFrame(this);
            line->setFrameShape(QFrame::HLine);
            grid->addWidget(line, row++, 0, 1, 2);
        }
        options[i] = new QRadioButton(QString::fromLatin1(choices[i].caption), this);
        options[i]->setObjectName(QString::fromLatin1(choices[i].option));
        auto* label = new QLabel(QString::fromLatin1(choices[i].text), this);
        label->setObjectName(QString::fromLatin1(choices[i].label));
        label->setWordWrap(true);
        label->setBuddy(options[i]);
        options[i]->setAccessibleDescription(label->text());
        label->setIndent(24); // under its option's text
        grid->addWidget(options[i], row++, 0, 1, 2);
        grid->addWidget(label, row++, 0, 1, 2);
    }
    option1_ = options[0];
    option2_ = options[1];
    option3_ = options[2];
    // With Option1 checked from the start, kind() gives 0 unless the user picks another.
    option1_->setChecked(true);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("Command1"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("Command2"));
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, row, 0, 1, 2);
    setMinimumWidth(480);
    connect(ok, &QPushButton::clicked, this, [this] {
        // done_ is set before onOk_, so a later close of the same form no longer runs onClose_.
        done_ = true;
        onOk_(kind());
    });
    connect(cancel, &QPushButton::clicked, this, &AddFileForm::reject);
}

int AddFileForm::kind() const {
    if (option1_->isChecked())
        return 0;
    if (option2_->isChecked())
        return 1;
    if (option3_->isChecked())
        return 2;
    return 0;
}

void AddFileForm::reject() {
    // Repeated rejects, or a reject after OK, skip onClose_ but still hide the dialog.
    if (!done_) {
        done_ = true;
        onClose_(); // the main window comes back
    }
    QDialog::reject();
}

} // namespace vt::files
