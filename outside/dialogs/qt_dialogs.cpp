/*
 * Maps the program's file, input and message requests onto Qt's static dialog calls, each parented
 * to the current active window. Filter strings pass through nameFilters and folders through
 * startFolder before the file dialog opens. Cancelling gives nullopt for the file and input
 * dialogs, and false for the yes/no question.
 */
#include "outside/dialogs/dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QRegularExpression>

namespace vt::hosted {

QString nameFilters(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split(u'|');
    QStringList out;
    // Parts are read in name-then-patterns pairs, and a trailing name without patterns is dropped.
    // For example, "Text|*.txt;*.log|All Files (*.*)|*.*" becomes "Text (*.txt *.log);;All Files
    // (*)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        // Empty pieces such as those between ";;" are dropped, and each pattern is trimmed.
        for (const QString& p : parts[i + 1].split(u';', Qt::SkipEmptyParts))
            patterns << (p.trimmed() == QStringLiteral("*.*") ? QStringLiteral("*") : p.trimmed());
        // A name that shows its own patterns ("All Files (*.*)") shows the ones that apply.
        static const QRegularExpression ownPatterns(QStringLiteral("\\s*\\([^()]*[*?][^()]*\\)$"));
        QString name = parts[i];
        name.remove(ownPatterns);
        out << name + QStringLiteral(" (") + patterns.join(u' ') + u')';
    }
    return out.join(QStringLiteral(";;"));
}

QString startFolder(const std::string& requested) {
    const QString folder = QString::fromStdString(requested);
    // An empty, missing or non-folder path falls back to the home folder.
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    return QDir::homePath();
}

std::optional<Dialogs::FileChoice> QtDialogs::chooseFile(const FileRequest& request) {
    QString start = startFolder(request.initialFolder);
    // The file name is joined to the start folder so that the dialog opens with that name already
    // filled in.
    if (!request.fileName.empty())
        start = QDir(start).filePath(QString::fromStdString(request.fileName));
    const QString title = QString::fromStdString(request.title);
    const QString filters = nameFilters(request.filter);
    QWidget* owner = QApplication::activeWindow();
    // With DontConfirmOverwrite the save dialog itself asks nothing when the chosen file already
    // exists.
    const QString path = request.save
                             ? QFileDialog::getSaveFileName(owner, title, start, filters, nullptr,
                                                            QFileDialog::DontConfirmOverwrite)
                             : QFileDialog::getOpenFileName(owner, title, start, filters);
    // A cancelled file dialog returns an empty path.
    if (path.isEmpty())
        return std::nullopt;
    return FileChoice{path.toStdString(), QFileInfo(path).fileName().toStdString()};
}

std::optional<std::string> QtDialogs::inputBox(const std::string& prompt, const std::string& title,
                                               const std::string& proposed) {
    bool ok = false;
    const QString text = QInputDialog::getText(
        QApplication::activeWindow(), QString::fromStdString(title), QString::fromStdString(prompt),
        QLineEdit::Normal, QString::fromStdString(proposed), &ok);
    // Only Cancel gives nullopt. Pressing OK on an empty field returns an empty string.
    if (!ok)
        return std::nullopt;
    return text.toStdString();
}

bool QtDialogs::askYesNo(const std::string& text, const std::string& title) {
    // No is the default button, and any answer other than Yes gives false.
    return QMessageBox::question(QApplication::activeWindow(), QString::fromStdString(title),
                                 QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void QtDialogs::message(const std::string& text, const std::string& title) {
    QMessageBox::information(QApplication::activeWindow(), QString::fromStdString(title),
                             QString::fromStdString(text));
}

} // namespace vt::hosted
