#include "catalogue/files/file_manager.h"

#include "catalogue/files/add_file_form.h"
#include "catalogue/files/rows.h"
#include "shell/clickable.h"

#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>

namespace vt::files {
namespace {

template <class W> W* named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// Texts are bytes in the catalogue; they are shown as UTF-8, or Latin-1 where not UTF-8.
QString shown(const std::string& bytes) {
    const QByteArray b(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QString s = QString::fromUtf8(b);
    if (s.toUtf8() != b)
        s = QString::fromLatin1(b);
    return s;
}
QString shown(std::string_view text) {
    return shown(std::string(text));
}
std::string bytes(const QString& text) {
    return text.toUtf8().toStdString();
}

const char* const kTitle = "Vantora";

} // namespace

FileManager::FileManager(Shell& shell) : shell_(shell) {
    build();
}

FileManager::~FileManager() = default;

void FileManager::build() {
    QWidget* parent = shell_.window();
    // --- Frame9, the file manager ---
    auto* frame9 = named(new QGroupBox(QStringLiteral("Files"), parent), "Frame9");
    auto* v9 = new QVBoxLayout(frame9);
    auto* filesLabel = new QLabel(QStringLiteral("Files:"), frame9);
    combo1_ = named(new QComboBox(frame9), "Combo1");
    combo1_->setEditable(true);
    combo1_->setInsertPolicy(QComboBox::NoInsert);
    combo1_->setAccessibleName(QStringLiteral("Files"));
    filesLabel->setBuddy(combo1_);
    v9->addWidget(filesLabel);
    v9->addWidget(combo1_);
    auto* frame7 = named(new QGroupBox(QStringLiteral("File Info"), frame9), "Frame7");
    auto* info = new QGridLayout(frame7);
    const char* captions[][3] = {{"Label1", "File Name:", "Label46"},
                                 {"Label12", "Published as:", "Label47"},
                                 {"Label42", "Action:", "Label41"}};
    QLabel* values[3];
    for (int i = 0; i < 3; ++i) {
        auto* caption =
            named(new QLabel(QString::fromLatin1(captions[i][1]), frame7), captions[i][0]);
        values[i] = named(new QLabel(frame7), captions[i][2]);
        values[i]->setWordWrap(true);
        values[i]->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                           Qt::TextSelectableByKeyboard);
        values[i]->setTextFormat(Qt::PlainText);
        // A screen reader reads the value's text as its name and the caption with it (the
        // caption labels the value, and is its description).
        caption->setBuddy(values[i]);
        values[i]->setAccessibleDescription(caption->text());
        info->addWidget(caption, i, 0, Qt::AlignTop);
        info->addWidget(values[i], i, 1, Qt::AlignTop); // on its caption's line
    }
    info->setRowStretch(3, 1); // spare height goes below the three lines
    label46_ = values[0];
    label47_ = values[1];
    label41_ = values[2];
    info->setColumnStretch(1, 1);
    v9->addWidget(frame7, 1);
    auto* buttons9 = new QHBoxLayout;
    auto* command12 = named(new QPushButton(QStringLiteral("Add File"), frame9), "Command12");
    command5_ = named(new QPushButton(QStringLiteral("Remove"), frame9), "Command5");
    command10_ = named(new QPushButton(QStringLiteral("Edit Links"), frame9), "Command10");
    command9_ = named(new QPushButton(QStringLiteral("Properties"), frame9), "Command9");
    auto* command11 = named(new QPushButton(QStringLiteral("Close"), frame9), "Command11");
    for (QPushButton* b : {command12, command5_, command10_, command9_, command11})
        buttons9->addWidget(b);
    command5_->setEnabled(false);
    command9_->setEnabled(false);
    command10_->setEnabled(false);
    v9->addLayout(buttons9);

    // --- Frame2, the publishing editor ---
    frame2_ = named(new QGroupBox(QStringLiteral("Publishing information"), parent), "Frame2");
    auto* g2 = new QGridLayout(frame2_);
    label7_ = named(new QLabel(shown(helpText(PageWithLinks)), frame2_), "Label7");
    label7_->setWordWrap(true);
    // The help text stands right above the box it explains, however tall its row grows.
    label7_->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    text1_ = named(new QLineEdit(QStringLiteral("ftp."), frame2_), "Text1");
    text1_->setAccessibleName(QStringLiteral("FTP server"));
    label7_->setBuddy(text1_);
    text5_ = named(new QLineEdit(frame2_), "Text5");
    text5_->setAccessibleName(QStringLiteral("Download Location"));
    command19_ = named(new QPushButton(QStringLiteral("Browse"), frame2_), "Command19");
    text2_ = named(new QLineEdit(frame2_), "Text2");
    text3_ = named(new QLineEdit(frame2_), "Text3");
    text3_->setEchoMode(QLineEdit::Password); // the FTP password is never shown
    text11_ = named(new QLineEdit(frame2_), "Text11");
    label8_ = named(new QLabel(QStringLiteral("User Name:"), frame2_), "Label8");
    label9_ = named(new QLabel(QStringLiteral("Password:"), frame2_), "Label9");
    label18_ = named(new QLabel(QStringLiteral("Subdirectory (if any):"), frame2_), "Label18");
    label8_->setBuddy(text2_);
    label9_->setBuddy(text3_);
    label18_->setBuddy(text11_);
    auto* label10 =
        named(new QLabel(QStringLiteral("In the boxes on the left enter the information "
                                        "needed to access your personal folder at "
                                        "the publishing site."),
                         frame2_),
              "Label10");
    label10->setWordWrap(true);
    auto* label16 = named(
        new QLabel(QStringLiteral("In the box below enter the full URL where this file will be "
                                  "published. If you omit the file name at the end of the "
                                  "string the file will be published with its original name."),
                   frame2_),
        "Label16");
    label16->setWordWrap(true);
    text8_ = named(new QLineEdit(QStringLiteral("http://"), frame2_), "Text8");
    label16->setBuddy(text8_);
    text8_->setAccessibleName(QStringLiteral("Published address"));

    auto* left = new QGridLayout;
    left->addWidget(label7_, 0, 0, 1, 3);
    left->addWidget(text1_, 1, 0, 1, 3);
    left->addWidget(text5_, 2, 0, 1, 2);
    left->addWidget(command19_, 2, 2);
    left->addWidget(label8_, 3, 0);
    left->addWidget(text2_, 3, 1, 1, 2);
    left->addWidget(label9_, 4, 0);
    left->addWidget(text3_, 4, 1, 1, 2);
    left->addWidget(label18_, 5, 0);
    left->addWidget(text11_, 5, 1, 1, 2);
    left->setColumnStretch(1, 1); // the boxes take the width, also the download location alone
    g2->addLayout(left, 0, 0);
    g2->addWidget(label10, 0, 1, Qt::AlignTop);
    g2->addWidget(label16, 1, 0, 1, 2);
    g2->addWidget(text8_, 2, 0, 1, 2);
    auto* buttons2 = new QHBoxLayout;
    auto* command3 = named(new QPushButton(QStringLiteral("OK"), frame2_), "Command3");
    auto* command15 = named(new QPushButton(QStringLiteral("Cancel"), frame2_), "Command15");
    auto* command17 = named(new QPushButton(QStringLiteral("Help"), frame2_), "Command17");
    buttons2->addStretch();
    buttons2->addWidget(command3);
    buttons2->addWidget(command15);
    buttons2->addWidget(command17);
    g2->addLayout(buttons2, 3, 0, 1, 2);
    g2->setRowStretch(0, 1); // spare height goes above the address, which stays by its help
    text5_->hide();
    command19_->hide();
    QWidget::setTabOrder(text1_, text5_);
    QWidget::setTabOrder(text5_, command19_);
    QWidget::setTabOrder(command19_, text2_);
    QWidget::setTabOrder(text2_, text3_);
    QWidget::setTabOrder(text3_, text11_);
    QWidget::setTabOrder(text11_, text8_);
    QWidget::setTabOrder(text8_, command3);

    shell_.addFrame(frame9);
    shell_.addFrame(frame2_);

    // A selection by the user or by the program runs Combo1_Click; choosing the line that is
    // already selected runs it too.
    connect(combo1_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (filling_ || index < 0)
            return;
        // A user's choice also raises activated right after this; a choice by the program
        // does not, so the mark is dropped once the event loop runs again.
        changedSinceActivated_ = true;
        QTimer::singleShot(0, this, [this] { changedSinceActivated_ = false; });
        combo1Click();
    });
    // Label47_Click: the published address opens in the registered browser.
    label47_->setCursor(Qt::PointingHandCursor);
    label47_->setToolTip(QStringLiteral("Open the published address in the web browser"));
    onLabelClick(label47_, [this] { label47Click(); });
    connect(combo1_, &QComboBox::activated, this, [this] {
        if (!changedSinceActivated_)
            combo1Click();
        changedSinceActivated_ = false;
    });
    connect(combo1_->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { combo1Change(text); });
    connect(command12, &QPushButton::clicked, this, [this] { command12Click(); });
    connect(command5_, &QPushButton::clicked, this, [this] { command5Click(); });
    connect(command10_, &QPushButton::clicked, this, [this] { command10Click(); });
    connect(command9_, &QPushButton::clicked, this, [this] { command9Click(); });
    connect(command11, &QPushButton::clicked, this, [this] { command11Click(); });
    connect(command3, &QPushButton::clicked, this, [this] { command3Click(); });
    connect(command15, &QPushButton::clicked, this, [this] { command15Click(); });
    connect(command19_, &QPushButton::clicked, this, [this] { command19Click(); });
    // As in a dialog, Enter in one of the editor's boxes is "OK" and Escape is "Cancel".
    for (QLineEdit* e : {text1_, text5_, text2_, text3_, text11_, text8_})
        connect(e, &QLineEdit::returnPressed, this, [this] { command3Click(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), frame2_);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] { command15Click(); });
    // In the file list, Escape is its "Close".
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), frame9);
    close->setContext(Qt::WidgetWithChildrenShortcut);
    connect(close, &QShortcut::activated, this, [this] { command11Click(); });
    // "Help" has no action.
}

void FileManager::report(const std::string& what, const Error& error) {
    shell_.dialogs().message(what + "\n\n" + error.text, kTitle);
}

std::optional<std::int64_t> FileManager::selectedFileId() const {
    const int i = combo1_->currentIndex();
    if (i < 0)
        return std::nullopt;
    return combo1_->itemData(i).toLongLong();
}

Result<MainRow> FileManager::readRow(std::int64_t fileId) {
    return readFileRow(shell_.catalogue(), fileId);
}

void FileManager::clearInfo() {
    label46_->clear();
    label47_->clear();
    label41_->clear();
}

void FileManager::label47Click() {
    // Nothing to open before a file with an address is shown.
    if (!label47_->text().trimmed().isEmpty())
        shell_.openAddress(label47_->text());
}

void FileManager::fillFileList() {
    // "Close" goes back to what stood here before the manager: the status view, or nothing
    // when a deactivation had hidden it. Refills while the manager is shown keep that.
    bool managerShown = false;
    for (const char* name : {"Frame9", "Frame2", "Frame4"})
        if (auto* frame = shell_.control<QWidget>(name); frame && !frame->isHidden())
            managerShown = true;
    if (!managerShown) {
        auto* status = shell_.control<QWidget>("Frame5");
        statusBefore_ = status && !status->isHidden();
    }
    filling_ = true;
    combo1_->clear();
    // Nothing is selected in the refreshed list: nothing of a file stays on show, and the
    // buttons that act on the selected file wait for a selection.
    clearInfo();
    for (QPushButton* b : {command5_, command9_, command10_})
        b->setEnabled(false);
    auto rs = shell_.catalogue().openRecordset("Select * from Main Order By FileName ASC",
                                               dao::RecordsetType::Snapshot);
    if (!rs) {
        report("The file list could not be read.", rs.error());
    } else {
        auto& set = *rs.value();
        // Once lines are listed, a row that cannot be read is skipped: the rest still shows.
        while (!set.eof()) {
            if (auto row = readMainRow(set)) {
                combo1_->addItem(shown(listLine(*row, last_)),
                                 QVariant::fromValue<qlonglong>(row->fileId));
            }
            if (!set.moveNext())
                break;
        }
        (void)set.close(); // a read-only set has nothing to store
    }
    combo1_->setCurrentIndex(-1);
    combo1_->setEditText(QString());
    filling_ = false;
    shell_.showFrame("Frame9");
}

void FileManager::combo1Click() {
    const auto fileId = selectedFileId();
    if (!fileId || combo1_->count() == 0)
        return;
    auto row = readRow(*fileId);
    if (!row) {
        report("The file's information could not be read.", row.error());
        return;
    }
    command5_->setEnabled(true);
    command9_->setEnabled(true);
    currentText_ = bytes(combo1_->currentText());
    const MainRow& r = *row;
    const bool page = r.kind == PageWithLinks, download = r.kind == Download;
    if (page) {
        if (auto* frame4 = shell_.control<QGroupBox>("Frame4"))
            frame4->setTitle(QStringLiteral("Links in ") + shown(r.fileName));
        shell_.fillLinkList(r.fileId, r.filePart);
    }
    command10_->setEnabled(page);
    (page ? command10_ : command9_)->setFocus();
    label46_->setText(shown(page ? r.fileName : r.filePart));
    label47_->setText(shown(r.webSite));
    label41_->setText(shown(actionText(r.kind)));
    for (QWidget* w : std::initializer_list<QWidget*>{text1_, text2_, text3_, text11_, label8_,
                                                      label9_, label18_})
        w->setVisible(!download);
    label7_->setText(shown(helpText(r.kind)));
    label7_->setBuddy(download ? text5_ : text1_);
    text5_->setVisible(download);
    command19_->setVisible(download);
    if (download)
        text5_->setText(shown(r.filePart));
    text8_->setText(shown(r.webSite));
    frame2_->setTitle(QStringLiteral("Publishing information for '") + shown(r.fileName) +
                      QStringLiteral("'"));
}

void FileManager::combo1Change(const QString& text) {
    if (text.isEmpty())
        clearInfo();
    if (combo1_->hasFocus())
        combo1_->setEditText(shown(currentText_));
}

void FileManager::command9Click() {
    const auto fileId = selectedFileId();
    if (!fileId) {
        command9_->setEnabled(false);
        return;
    }
    auto row = readRow(*fileId);
    if (!row) {
        report("The file's information could not be read.", row.error());
        return;
    }
    const EditorBoxes b = editorBoxes(*row, last_);
    text1_->setText(shown(b.ftpSite));
    text8_->setText(shown(b.webSite));
    text2_->setText(shown(b.usName));
    text3_->setText(shown(b.password));
    text11_->setText(shown(b.ftpSubdir));
    shell_.showFrame("Frame2");
    text1_->setFocus();
}

void FileManager::command3Click() {
    if (auto* activate = shell_.control<QPushButton>("Command4"))
        activate->setEnabled(true);
    const auto fileId = selectedFileId();
    if (!fileId)
        return;
    // Nothing is stored unless every field is assigned and the row is stored; on a failure the
    // editor stays open with what was typed. The download location chosen with "Browse" is
    // kept too.
    const Publishing typed{bytes(text1_->text()), bytes(text8_->text()),  bytes(text2_->text()),
                           bytes(text3_->text()), bytes(text11_->text()), bytes(text5_->text())};
    const auto saved = savePublishing(shell_.catalogue(), *fileId, typed);
    const Status status = saved ? okStatus() : Status(saved.error());
    if (!status) {
        report("The publishing information could not be saved.", status.error());
        return;
    }
    fillFileList();
    shell_.showFrame("Frame9");
    command9_->setEnabled(false);
    command5_->setEnabled(false);
    command10_->setEnabled(false); // no file is selected whose links it would edit
    clearInfo();
    shell_.doEvents();
    shell_.unloadHiddenForms();
}

void FileManager::command15Click() {
    shell_.showFrame("Frame9");
}

void FileManager::command19Click() {
    hosted::Dialogs::FileRequest request;
    request.title = "Select Download Location...";
    request.filter = "All Files (*.*)|*.*";
    request.fileName = bytes(text5_->text());
    request.initialFolder = bytes(QDir::homePath());
    request.save = true;
    request.mustExist = false;
    if (auto choice = shell_.dialogs().chooseFile(request))
        text5_->setText(shown(choice->fullPath));
}

void FileManager::command10Click() {
    shell_.showFrame("Frame4");
}

void FileManager::command11Click() {
    shell_.showFrame(statusBefore_ ? "Frame5" : "");
}

void FileManager::command12Click() {
    // Disabling the window takes the focus from its control; a cancel gives it back there.
    QPointer<QWidget> focus = shell_.window()->focusWidget();
    shell_.window()->setEnabled(false);
    // Form3 is a window of its own, not a child of the main window, so it stays usable while
    // the main window is disabled.
    form3_ = std::make_unique<AddFileForm>(
        [this, focus](int kind) {
            shell_.window()->setEnabled(true);
            if (focus) // where the keyboard returns when nothing is added
                focus->setFocus();
            // Run once Form3's button has finished its click: the add unloads Form3.
            QTimer::singleShot(0, this, [this, kind] { addFileDialog(kind); });
        },
        [this, focus] {
            shell_.window()->setEnabled(true);
            unloadForm3();
            shell_.window()->activateWindow(); // the keyboard goes back to the main window
            if (focus)
                focus->setFocus();
        });
    form3_->adjustSize();
    form3_->move(shell_.window()->geometry().center() - form3_->rect().center());
    form3_->show();
    // The keyboard goes to Form3: the main window that held it is disabled now.
    form3_->raise();
    form3_->activateWindow();
}

void FileManager::unloadForm3() {
    if (!form3_)
        return;
    form3_->hide();
    // Deleted later: this may run inside one of its own button's signals.
    form3_.release()->deleteLater();
}

void FileManager::addFileDialog(int kind) {
    shell_.window()->setEnabled(true);
    unloadForm3();
    // The main window takes the keyboard back from Form3, so that the dialogs below belong to
    // it and the keyboard returns to it when they close.
    shell_.window()->activateWindow();
    shell_.doEvents();
    hosted::Dialogs::FileRequest request;
    request.title = "Select File...";
    request.filter = kind == PageWithLinks ? "HTML Files|*.htm;*.html|All Files (*.*)|*.*"
                                           : "All Files (*.*)|*.*";
    request.initialFolder = bytes(QDir::homePath());
    std::string remote;
    if (kind == Download) {
        const auto answer = shell_.dialogs().inputBox(
            "In the box bellow enter the location and the file name of the file you wish to "
            "monitor on the remote server.\n\nOn the next screen choose a download location "
            "to store this file in your computer.",
            kTitle, "http://www.");
        switch (checkRemoteAddress(answer)) {
        case AddressVerdict::Nothing:
            return;
        case AddressVerdict::Invalid:
            shell_.dialogs().message("The file was not added: " + std::string(kBadRemoteAddress),
                                     kTitle);
            return;
        case AddressVerdict::Ok:
            break;
        }
        remote = *answer;
        request.title = "Select Download Location...";
        request.fileName = proposedFileName(remote);
        request.save = true;
        request.mustExist = false; // a new download location becomes an empty file
    }
    const auto choice = shell_.dialogs().chooseFile(request);
    if (!choice)
        return;
    if (Status s = addFile(kind, choice->fullPath, choice->fileTitle, remote); !s)
        report("The file was not added.", s.error());
}

Status FileManager::addFile(int kind, const std::string& fullPath, const std::string& fileName,
                            const std::string& remoteAddress) {
    const auto content = readChosenFile(kind, fullPath);
    if (!content)
        return content.error();
    const Added added = addFileRow(
        shell_.catalogue(), addedRow(kind, fullPath, fileName, content.value(), remoteAddress));
    Status s = added.status;
    const bool stored = added.stored;
    const std::int64_t fileId = added.fileId;
    if (!s && stored) {
        // The row is in the catalogue but its key could not be read back: the refreshed list
        // shows it, and the failure is still told.
        fillFileList();
        report("The file was added, but could not be selected.", s.error());
        return okStatus();
    }
    if (!s)
        return s;

    // The new line, selected: its selection shows the file and, for a page, lists its links
    // (from the same text just stored, so the page is scanned once).
    combo1_->addItem(shown(addedLine(kind, fullPath, remoteAddress)),
                     QVariant::fromValue<qlonglong>(fileId));
    combo1_->setCurrentIndex(combo1_->count() - 1);
    shell_.doEvents();
    return okStatus();
}

void FileManager::command5Click() {
    const auto fileId = selectedFileId();
    if (!fileId) {
        command5_->setEnabled(false);
        return;
    }
    if (!shell_.dialogs().askYesNo("Are you shure you want to remove this file ?", kTitle))
        return;
    // A failure leaves the file listed and is reported.
    const Status s = removeFileRows(shell_.catalogue(), *fileId);
    if (!s) {
        report("The file could not be removed.", s.error());
    } else {
        // Nothing of the removed file stays on show, and its links cannot be saved again as
        // rows without a file.
        clearInfo();
        for (QPushButton* b : {command5_, command9_, command10_})
            b->setEnabled(false);
        shell_.fillLinkList(-1, std::string());
    }
    fillFileList();
}

} // namespace vt::files
