/*
 * Builds the log window: a caption naming the log file, a read-only, fixed-font, unwrapped text
 * area, and Refresh and Close buttons. reload fills the text with up to kLines last lines of the
 * log and scrolls to the newest.
 */
#include "app/desktop/log_view.h"

#include "outside/log/log.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace vt::desktop {

LogView::LogView(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("logView"));
    setWindowTitle(QStringLiteral("Vantora - Log"));
    auto* root = new QVBoxLayout(this);
    // The "&L" mnemonic moves the focus to the text area through setBuddy below.
    auto* caption = new QLabel(
        QStringLiteral("&Last events (%1):").arg(QString::fromStdString(log::defaultPath())), this);
    caption->setWordWrap(true);
    root->addWidget(caption);
    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("logText"));
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text_->setAccessibleName(QStringLiteral("Last events"));
    caption->setBuddy(text_);
    root->addWidget(text_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* refresh =
        buttons->addButton(QStringLiteral("&Refresh"), QDialogButtonBox::ActionRole);
    refresh->setObjectName(QStringLiteral("logRefresh"));
    connect(refresh, &QPushButton::clicked, this, [this] { reload(); });
    // Close gives rejected, which closes the dialog through reject.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    root->addWidget(buttons);
    resize(860, 480);
    // Filled once here so the window shows lines as soon as it opens.
    reload();
}

void LogView::reload() {
    QStringList lines;
    for (const std::string& line : log::lastLines(kLines))
        lines << QString::fromStdString(line);
    // With no lines, text() returns this placeholder, not an empty string.
    text_->setPlainText(lines.isEmpty() ? QStringLiteral("(the log is empty)") : lines.join(u'\n'));
    // Scrolled after setPlainText, which resets the position, so the newest line is in view.
    text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
}

QString LogView::text() const {
    return text_->toPlainText();
}

} // namespace vt::desktop
