// The file manager, the "Add File" window and the link editor in the real main window on the
// real engine, driven by control names with answered dialogs.
#include "links/ui/lines_model.h"
#include "tests/files/window_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>

using vt::hosted::Dialogs;

namespace {

// Returns the visible top-level widget named "Form3", or nullptr once it has closed or is hidden.
QWidget* form3() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("Form3") && w->isVisible())
            return w;
    return nullptr;
}

// Column 0 display text of each row, in model order.
QStringList lines(QListView* list) {
    QStringList out;
    for (int i = 0; i < list->model()->rowCount(); ++i)
        out << list->model()->index(i, 0).data().toString();
    return out;
}

// Every item's text, whichever item is current.
QStringList comboLines(QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// Presses "Manage", "Add File", picks the kind in Form3 and presses its "OK".
void addThroughForm3(vt::test::Window& w, int kind) {
    w.click("Command1");
    QVERIFY(w.control<QWidget>("Frame9")->isVisible());
    // Focus is put on "Add File" so the tests can check that it returns there when Form3 closes.
    w.control<QWidget>("Command12")->setFocus();
    w.click("Command12");
    QWidget* f3 = form3();
    QVERIFY(f3);
    // The main window is disabled while Form3 is open.
    QVERIFY(!w.form->isEnabled());
    const char* options[] = {"Option1", "Option2", "Option3"};
    // The kind 0, 1 or 2 picks Option1, Option2 or Option3: page, upload or download.
    f3->findChild<QRadioButton*>(options[kind])->click();
    f3->findChild<QPushButton*>("Command1")->click();
    QCoreApplication::processEvents();
    // Form3 has gone and the main window is enabled again, even when the add was refused.
    QVERIFY(w.form->isEnabled());
    QVERIFY(!form3());
}

void addPage(vt::test::Window& w, const QString& name, const QByteArray& content) {
    const QString p = w.file(name, content);
    w.dialogs->fileAnswers.push_back(Dialogs::FileChoice{p.toStdString(), name.toStdString()});
    addThroughForm3(w, 0);
}

// The page mixes upper- and lower-case tags and has a CRLF inside the second link's text. The list
// shows that text as "Two lines", with the line break as a space.
const QByteArray kPage = "<html><body>\r\n<A HREF=\"http://a.com/xy\">Home</A>\r\n"
                         "<a href=\"b.html\" target=\"_top\">Two\r\nlines</a></body></html>";

} // namespace

class FilesWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void addEachKindThenRefresh() {
        vt::test::Window w;
        auto* combo = w.control<QComboBox>("Combo1");

        addPage(w, "index.html", kPage);
        const auto& pageAsk = w.dialogs->fileRequests.back();
        QCOMPARE(pageAsk.title, std::string("Select File..."));
        // Filter pairs of description and patterns, separated by "|".
        QCOMPARE(pageAsk.filter, std::string("HTML Files|*.htm;*.html|All Files (*.*)|*.*"));
        QCOMPARE(combo->currentText(), " " + w.path("index.html") + "   < Not Published >");
        // List2 holds the link descriptions and List3 their addresses, in page order.
        QCOMPARE(lines(w.control<QListView>("List2")), QStringList({"Home", "Two lines"}));
        QCOMPARE(lines(w.control<QListView>("List3")), QStringList({"http://a.com/xy", "b.html"}));
        QVERIFY(w.control<QPushButton>("Command10")->isEnabled());
        QCOMPARE(w.control<QGroupBox>("Frame4")->title(), QString("Links in index.html"));
        QCOMPARE(w.control<QLabel>("Label46")->text(), QString("index.html"));
        // A value stands on its caption's line, not in the middle of a stretched row.
        QCoreApplication::processEvents();
        QCOMPARE(w.control<QLabel>("Label46")->geometry().top(),
                 w.control<QLabel>("Label1")->geometry().top());
        QCOMPARE(w.control<QLabel>("Label46")->height(), w.control<QLabel>("Label1")->height());

        // An upload: every file type is offered, "Edit Links" stays disabled, and Label46 shows
        // the full path where a page showed only its name.
        const QString upload = w.file("a.txt", "text");
        w.dialogs->fileAnswers.push_back(Dialogs::FileChoice{upload.toStdString(), "a.txt"});
        addThroughForm3(w, 1);
        QCOMPARE(w.dialogs->fileRequests.back().filter, std::string("All Files (*.*)|*.*"));
        QCOMPARE(combo->currentText(), " " + upload + "  ->  Remote Server not specified");
        QVERIFY(!w.control<QPushButton>("Command10")->isEnabled());
        QCOMPARE(w.control<QLabel>("Label46")->text(), upload);

        // The input answer comes first and the save answer second. The chosen location is created
        // as an empty file.
        const QString download = w.path("f.zip"); // does not exist yet
        w.dialogs->inputAnswers.push_back("http://host/dir/f.zip");
        w.dialogs->fileAnswers.push_back(Dialogs::FileChoice{download.toStdString(), "f.zip"});
        addThroughForm3(w, 2);
        const auto& dlAsk = w.dialogs->fileRequests.back();
        QCOMPARE(dlAsk.title, std::string("Select Download Location..."));
        QCOMPARE(dlAsk.fileName, std::string("f.zip"));
        QVERIFY(dlAsk.save);
        QVERIFY(w.dialogs->asked.back().starts_with("In the box bellow enter the location"));
        QVERIFY(QFile::exists(download));
        QCOMPARE(QFileInfo(download).size(), 0);
        QCOMPARE(combo->currentText(), " " + download + "  <-  http://host/dir/f.zip");
        // isVisibleTo Frame2 checks the editor's layout for a download while the editor is closed:
        // Text5 is shown and Text1 hidden.
        QVERIFY(w.control<QLineEdit>("Text5")->isVisibleTo(w.control<QWidget>("Frame2")));
        QVERIFY(!w.control<QLineEdit>("Text1")->isVisibleTo(w.control<QWidget>("Frame2")));
        // The download location's caption is drawn right above its box, at the bottom of its
        // tall row, not floating in the middle of it.
        w.click("Command9");
        QCoreApplication::processEvents();
        // The lowest row holding a pixel darker than mid-gray is the bottom of the text. With a
        // 40-pixel label and ink down to row 32, the 8-pixel margin is under 12 and passes.
        const QImage caption = w.control<QLabel>("Label7")->grab().toImage();
        int lowestInk = -1;
        for (int y = 0; y < caption.height(); ++y)
            for (int x = 0; x < caption.width(); ++x)
                if (qGray(caption.pixel(x, y)) < 128)
                    lowestInk = y;
        QVERIFY2(lowestInk >= 0 && caption.height() - lowestInk < 12,
                 qPrintable(QString("%1 of %2").arg(lowestInk).arg(caption.height())));
        w.click("Command15");

        // Rows sorted by name are a.txt, f.zip, index.html. FilePart holds an upload's path but a
        // page's whole content, and WithLinks stores the kind as text.
        const auto main = w.rows("Select * from Main Order By FileName ASC");
        QCOMPARE(main.size(), std::size_t(3));
        QCOMPARE(main[0].at("FilePart"), upload.toStdString());
        QCOMPARE(main[1].at("WebSite"), std::string("http://host/dir/f.zip"));
        QCOMPARE(main[1].at("WithLinks"), std::string("2"));
        QCOMPARE(main[2].at("FilePart"), kPage.toStdString());
        QCOMPARE(main[2].at("WithLinks"), std::string("0"));
        QVERIFY(w.dialogs->messages.empty());

        w.click("Command1"); // "Manage" refills in file-name order, nothing selected
        // The refilled lines use the list form. The upload with no address and no FTP site gets
        // the long form that ends with its name.
        QCOMPARE(comboLines(combo),
                 QStringList({"   ->  ( Remote Server not specified )  a.txt   ( Not Published )",
                              " " + download + "  <-  http://host/dir/f.zip",
                              " index.html   ( Not Published )"}));
        QCOMPARE(combo->currentIndex(), -1);
        w.click("Command11");
        QVERIFY(!w.control<QWidget>("Frame9")->isVisible());
    }

    void form3GivesTheWindowBackEveryWay() {
        vt::test::Window w;
        // Cancel, the close button, Escape, and Enter on a focused "Cancel".
        for (int way = 0; way < 4; ++way) {
            w.click("Command1");
            w.control<QWidget>("Command12")->setFocus();
            w.click("Command12");
            QVERIFY(!w.form->isEnabled());
            QWidget* f3 = form3();
            QVERIFY(f3);
            QCOMPARE(f3->windowTitle(), QString("Add File"));
            auto* option1 = f3->findChild<QRadioButton*>("Option1");
            // Form3 starts on the page kind every time it opens.
            QVERIFY(option1->isChecked());
            auto* cancel = f3->findChild<QPushButton*>("Command2");
            if (way == 0) {
                cancel->click();
            } else if (way == 1) {
                f3->close();
            } else if (way == 2) {
                QTest::keyClick(option1, Qt::Key_Escape);
            } else {
                cancel->setFocus();
                QTest::keyClick(cancel, Qt::Key_Return);
            }
            QCoreApplication::processEvents();
            QVERIFY(w.form->isEnabled());
            QVERIFY(!form3());
            // The main window has the keyboard back, on "Add File".
            QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
            QCOMPARE(QApplication::focusWidget(), w.control<QWidget>("Command12"));
        }
        // No way of closing Form3 added a row.
        QVERIFY(w.rows("Select * from Main").empty());
    }

    void form3ByKeyboard() {
        // Form3 takes the keyboard when it opens; the arrows choose the kind and Enter is "OK".
        vt::test::Window w;
        const QString upload = w.file("a.txt", "text");
        w.dialogs->fileAnswers.push_back(Dialogs::FileChoice{upload.toStdString(), "a.txt"});
        w.click("Command1");
        w.click("Command12");
        QWidget* f3 = form3();
        QVERIFY(f3);
        QVERIFY(QTest::qWaitForWindowActive(f3));
        QCOMPARE(QApplication::focusWidget(), f3->findChild<QRadioButton*>("Option1"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QVERIFY(f3->findChild<QRadioButton*>("Option2")->isChecked());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // QTRY_VERIFY polls, because Form3 may close after further events once Enter is pressed.
        QTRY_VERIFY(!form3());
        QVERIFY(w.form->isEnabled());
        const auto main = w.rows("Select * from Main");
        QCOMPARE(main.size(), std::size_t(1));
        QCOMPARE(main[0].at("WithLinks"), std::string("1"));
        QCOMPARE(main[0].at("FilePart"), upload.toStdString());
    }

    // Columns: the kind, a name under the files folder (empty means no answer is queued, so the
    // file dialog is cancelled), the typed address for downloads ("(cancel)" cancels the input
    // box), and whether a message is expected.
    void badInputLeavesTheCatalogueUnchanged_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("told");
        // "folder" is a directory the test creates, so choosing it as a file is refused with a
        // message.
        QTest::newRow("a folder") << 0 << "folder"
                                  << "" << true;
        QTest::newRow("vanished page") << 0 << "gone.html"
                                       << "" << true;
        QTest::newRow("vanished upload") << 1 << "gone.txt"
                                         << "" << true;
        QTest::newRow("cancelled dialog") << 0 << ""
                                          << "" << false;
        QTest::newRow("address with spaces") << 2 << "x"
                                             << "http://h/my file.zip" << true;
        QTest::newRow("address without scheme") << 2 << "x"
                                                << "www.h.com/f.zip" << true;
        // Leaving the proposal unchanged or cancelling is a quiet no, with no message.
        QTest::newRow("address unchanged") << 2 << "x"
                                           << "http://www." << false;
        QTest::newRow("address cancelled") << 2 << "x"
                                           << "(cancel)" << false;
    }
    void badInputLeavesTheCatalogueUnchanged() {
        QFETCH(int, kind);
        QFETCH(QString, file);
        QFETCH(QString, address);
        QFETCH(bool, told);
        vt::test::Window w;
        // Creates files/folder for the "a folder" row; the other rows ignore it.
        QDir(w.path("")).mkpath("folder");
        if (!file.isEmpty())
            w.dialogs->fileAnswers.push_back(
                Dialogs::FileChoice{w.path(file).toStdString(), file.toStdString()});
        if (kind == 2)
            w.dialogs->inputAnswers.push_back(
                address == "(cancel)" ? std::nullopt : std::optional(address.toStdString()));
        addThroughForm3(w, kind);
        QVERIFY(w.rows("Select * from Main").empty());
        QCOMPARE(!w.dialogs->messages.empty(), told);
        QCOMPARE(w.control<QComboBox>("Combo1")->count(), 0);
        if (kind == 2 && file == "x")
            QVERIFY(!QFile::exists(w.path("x"))); // no download location was made
        QCOMPARE(w.form->focusWidget(), w.control<QWidget>("Command12")); // back on "Add File"
    }

    // An https:// remote file is accepted when added, and Properties applies the same address
    // check to a download file's address.
    void downloadAddressCheckedInAddFileAndProperties() {
        vt::test::Window w;
        auto* combo = w.control<QComboBox>("Combo1");
        const QString download = w.path("f.zip");
        w.dialogs->inputAnswers.push_back("https://host/dir/f.zip");
        w.dialogs->fileAnswers.push_back(Dialogs::FileChoice{download.toStdString(), "f.zip"});
        addThroughForm3(w, 2);
        QCOMPARE(w.rows("Select * from Main").at(0).at("WebSite"),
                 std::string("https://host/dir/f.zip"));
        QVERIFY(w.dialogs->messages.empty());
        for (const auto& [typed, ok] : {std::pair<QString, bool>{"ftp://h/f.zip", false},
                                        {"https://my host/f.zip", false},
                                        {"https://h2/g.zip", true}}) {
            // After "OK" the list has no current file, so each round selects it again.
            combo->setCurrentIndex(0);
            w.click("Command9");
            w.control<QLineEdit>("Text8")->setText(typed);
            w.click("Command3");
            QCOMPARE(w.control<QWidget>("Frame9")->isVisible(), ok);
            QCOMPARE(w.dialogs->messages.empty(), ok);
            QCOMPARE(w.rows("Select * from Main").at(0).at("WebSite"),
                     ok ? typed.toStdString() : std::string("https://host/dir/f.zip"));
            // A refused round is cancelled and its message cleared, so the next round starts with
            // an empty message list.
            if (!ok) {
                w.click("Command15");
                w.dialogs->messages.clear();
            }
        }
    }

    void propertiesProposalsAndWebSiteRules() {
        vt::test::Window w;
        auto* combo = w.control<QComboBox>("Combo1");
        addPage(w, "index.html", kPage);
        w.click("Command9");
        QVERIFY(w.control<QWidget>("Frame2")->isVisible());
        // With nothing published yet, the boxes hold only the starters.
        QCOMPARE(w.control<QLineEdit>("Text1")->text(), QString("ftp."));
        QCOMPARE(w.control<QLineEdit>("Text8")->text(), QString("http://"));
        QCOMPARE(w.control<QLineEdit>("Text3")->echoMode(), QLineEdit::Password);
        QCOMPARE(w.control<QGroupBox>("Frame2")->title(),
                 QString("Publishing information for 'index.html'"));

        const std::pair<QString, std::string> cases[] = {
            {"http://h/dir/", "http://h/dir/index.html"},
            {"http://h/dir", "http://h/dir/index.html"},
            {"http://h/dir/page.html", "http://h/dir/page.html"},
            {"", "http://h/dir/page.html"}, // an empty box keeps the stored address
        };
        for (const auto& [typed, stored] : cases) {
            // The item text carries decorations around the name, hence the contains-match.
            combo->setCurrentIndex(combo->findText("index.html", Qt::MatchContains));
            w.click("Command9");
            w.control<QLineEdit>("Text1")->setText("ftp.h");
            w.control<QLineEdit>("Text2")->setText("me");
            // The literal is split because the hex escape would otherwise also take the hex digit
            // "c" that follows.
            w.control<QLineEdit>("Text3")->setText("s\xc3\xa9"
                                                   "cret");
            w.control<QLineEdit>("Text8")->setText(typed);
            if (typed.isEmpty()) // Enter in a box saves as "OK" does
                QTest::keyClick(w.control<QLineEdit>("Text8"), Qt::Key_Return);
            else
                w.click("Command3");
            QVERIFY(w.control<QWidget>("Frame9")->isVisible());
            // After saving, no file is current, so the per-file buttons are disabled.
            for (const char* button : {"Command9", "Command5", "Command10"})
                QVERIFY2(!w.control<QPushButton>(button)->isEnabled(), button);
            QCOMPARE(w.rows("Select * from Main")[0].at("WebSite"), stored);
        }
        // The password is stored with the same UTF-8 bytes that were typed.
        QCOMPARE(w.rows("Select * from Main")[0].at("Password"), std::string("s\xc3\xa9"
                                                                             "cret"));
        QCOMPARE(combo->itemText(0),
                 QString(" index.html   ( Published at  http://h/dir/page.html  )"));
        // Escape leaves the editor as "Cancel" does: nothing typed is stored.
        w.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
        combo->setCurrentIndex(combo->findText("index.html", Qt::MatchContains));
        w.click("Command9");
        auto* ftp = w.control<QLineEdit>("Text1");
        // The editor opens with the keyboard on the FTP box.
        QCOMPARE(QApplication::focusWidget(), ftp);
        ftp->setText("ftp.other");
        QTest::keyClick(ftp, Qt::Key_Escape);
        QVERIFY(w.control<QWidget>("Frame9")->isVisible());
        QCOMPARE(w.rows("Select * from Main")[0].at("FTPsite"), std::string("ftp.h"));

        // An unpublished file is offered the last published file's values.
        const QString upload = w.file("b.txt", "b");
        w.dialogs->fileAnswers.push_back(Dialogs::FileChoice{upload.toStdString(), "b.txt"});
        addThroughForm3(w, 1);
        // "Manage" refills the list, and the rows met while filling it give the proposals, as the
        // ListLine rules show.
        w.click("Command1");
        combo->setCurrentIndex(combo->findText("b.txt", Qt::MatchContains));
        w.click("Command9");
        QCOMPARE(w.control<QLineEdit>("Text1")->text(), QString("ftp.h"));
        QCOMPARE(w.control<QLineEdit>("Text8")->text(), QString("http://h/dir/page.html"));
        QCOMPARE(w.control<QLineEdit>("Text2")->text(), QString("me"));
        // The subdirectory of "index.html" was never set, so Text11 has nothing to propose.
        QCOMPARE(w.control<QLineEdit>("Text11")->text(), QString());
        w.click("Command15");
        QVERIFY(w.control<QWidget>("Frame9")->isVisible());
    }

    void markSaveTwiceReopenUnmark() {
        vt::test::Window w;
        auto* combo = w.control<QComboBox>("Combo1");
        addPage(w, "index.html", kPage);
        const auto fileId = w.rows("Select * from Main")[0].at("FileID");
        auto* list2 = w.control<QListView>("List2");
        auto* list3 = w.control<QListView>("List3");
        w.click("Command10");
        QVERIFY(w.control<QWidget>("Frame4")->isVisible());

        // Row 1 is the "b.html" link. The panel's boxes show its address and its description with
        // the line break as a space.
        list2->setCurrentIndex(list2->model()->index(1, 0));
        QCOMPARE(w.control<QLineEdit>("Text13")->text(), QString("b.html"));
        QCOMPARE(w.control<QLineEdit>("Text14")->text(), QString("Two lines"));
        w.click("Command21");
        QVERIFY(w.control<QWidget>("Picture3")->isVisible());
        QCOMPARE(w.control<QPushButton>("Command22")->text(), QString("Link to My Computer"));
        QVERIFY(w.control<QLineEdit>("Text9")->isReadOnly());
        // The second option is disabled until the link is marked.
        QVERIFY(!w.control<QRadioButton>("Option2")->isEnabled());
        w.click("Command22");
        QCOMPARE(w.control<QPushButton>("Command22")->text(), QString("Restore Original Link"));
        QCOMPARE(w.control<QLineEdit>("Text12")->text(), QString("MY_COMPUTER/"));
        // Marking proposes port 80. Option2 changes it to 21, and Option1 is chosen again before
        // the mark is written.
        QCOMPARE(w.control<QLineEdit>("Text9")->text(), QString("80"));
        w.click("Option2");
        QCOMPARE(w.control<QLineEdit>("Text9")->text(), QString("21"));
        w.click("Option1");
        w.control<QLineEdit>("Text6")->setText("dir");
        w.control<QLineEdit>("Text7")->setText("p\xc3\xa4ge.html");
        w.click("Command7");
        const QString mark = "http://MY_COMPUTER:80/dir/p\xc3\xa4ge.html";
        QCOMPARE(lines(list3)[1], mark);
        QCOMPARE(w.control<QLineEdit>("Text6")->text(), QString("dir/"));
        QCOMPARE(w.control<QLineEdit>("Text4")->text(), mark);
        QVERIFY(!w.control<QWidget>("Picture3")->isVisible());

        const std::string infos = "Select * from FileInfos where FileID = " + fileId;
        for (int save = 0; save < 2; ++save) { // saving twice keeps one row
            w.click("Command10");
            w.click("Command13");
            QVERIFY(w.control<QWidget>("Frame9")->isVisible());
            const auto rows = w.rows(infos);
            QCOMPARE(rows.size(), std::size_t(1));
            QCOMPARE(rows[0].at("MyLink"), mark.toUtf8().toStdString());
            // LinkStart is the 1-based offset of "b.html" in the page, and LinkEnd 6 is its
            // length.
            QCOMPARE(rows[0].at("LinkStart"), std::to_string(kPage.indexOf("b.html") + 1));
            QCOMPARE(rows[0].at("LinkEnd"), std::string("6"));
        }

        // After a restart the saved mark shows.
        w.reopen();
        combo = w.control<QComboBox>("Combo1");
        list2 = w.control<QListView>("List2");
        list3 = w.control<QListView>("List3");
        w.click("Command1");
        combo->setCurrentIndex(0);
        QCOMPARE(lines(list3), QStringList({"http://a.com/xy", mark}));

        w.click("Command10");
        list2->setCurrentIndex(list2->model()->index(1, 0));
        w.click("Command21");
        QCOMPARE(w.control<QPushButton>("Command22")->text(), QString("Restore Original Link"));
        // A mark loaded from the catalogue leaves the port box editable.
        QVERIFY(!w.control<QLineEdit>("Text9")->isReadOnly());
        w.click("Command22");
        // Restoring gives back the page's own link. Saving it removes the FileInfos row.
        QCOMPARE(w.control<QLineEdit>("Text12")->text(), QString("b.html"));
        w.click("Command7");
        QCOMPARE(lines(list3)[1], QString("b.html"));
        w.click("Command13");
        QVERIFY(w.rows(infos).empty());
    }

    void editPanelByKeyboard() {
        vt::test::Window w;
        addPage(w, "index.html", kPage);
        w.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
        w.click("Command10");
        auto* list2 = w.control<QListView>("List2");
        auto* list3 = w.control<QListView>("List3");
        auto* panel = w.control<QWidget>("Picture3");
        // The list takes the focus with its first link current, shown selected, ready to edit.
        QVERIFY(list2->hasFocus());
        // The first link is current and selected as soon as the list takes the focus.
        QVERIFY(list2->selectionModel()->isRowSelected(0, QModelIndex()));
        QVERIFY(w.control<QPushButton>("Command21")->isEnabled());
        list2->setCurrentIndex(list2->model()->index(1, 0));
        w.click("Command21");
        QCoreApplication::processEvents();
        // The panel gets at least its minimum size hint.
        QVERIFY(panel->height() >= panel->minimumSizeHint().height()); // not squeezed
        // The lists under the panel are out of the keyboard's reach; Escape is its "Cancel".
        QVERIFY(!list2->isEnabled() && !list3->isEnabled());
        QCOMPARE(QApplication::focusWidget(), w.control<QWidget>("Text14"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!panel->isVisible());
        QVERIFY(list2->isEnabled() && list2->hasFocus());
        // Escape stored nothing; the second line is unchanged.
        QCOMPARE(lines(list3)[1], QString("b.html"));
        // Enter in a box is its "OK".
        w.click("Command21");
        w.click("Command22");
        auto* file = w.control<QLineEdit>("Text7");
        file->setText("x.html");
        file->setFocus();
        QTest::keyClick(file, Qt::Key_Return);
        QVERIFY(!panel->isVisible());
        QCOMPARE(lines(list3)[1], QString("http://MY_COMPUTER:80/x.html"));
        // With the panel closed, Escape is the frame's "Cancel": nothing is stored.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(w.control<QWidget>("Frame9")->isVisible());
        // The changed line was only in the list; the frame's Escape discarded it.
        QVERIFY(w.rows("Select * from FileInfos").empty());
    }

    void removePageRemovesItsLinks() {
        vt::test::Window w;
        auto* combo = w.control<QComboBox>("Combo1");
        addPage(w, "index.html", kPage);
        addPage(w, "other.html", "<a href=\"x\">x</a>");
        // By name order, row 0 is index.html, the page whose links are marked below.
        const auto fileId = w.rows("Select * from Main Order By FileName ASC")[0].at("FileID");
        w.click("Command1");
        combo->setCurrentIndex(0);
        auto* list2 = w.control<QListView>("List2");
        w.click("Command10");
        // Marks both links; a link that already shows the restore label keeps its mark.
        for (int row = 0; row < 2; ++row) {
            list2->setCurrentIndex(list2->model()->index(row, 0));
            w.click("Command21");
            if (w.control<QPushButton>("Command22")->text() == "Link to My Computer")
                w.click("Command22");
            w.click("Command7");
        }
        w.click("Command13");
        const std::string infos = "Select * from FileInfos where FileID = " + fileId;
        QCOMPARE(w.rows(infos).size(), std::size_t(2));

        combo->setCurrentIndex(0);
        // A refused remove keeps both files; the accepted one below removes the page's Main row
        // and its FileInfos rows.
        w.dialogs->yesNoAnswers.push_back(false);
        w.click("Command5");
        QCOMPARE(w.dialogs->asked.back(),
                 std::string("Are you shure you want to remove this file ?"));
        QCOMPARE(w.rows("Select * from Main").size(), std::size_t(2));

        combo->setCurrentIndex(0);
        w.dialogs->yesNoAnswers.push_back(true);
        w.click("Command5");
        QVERIFY(w.rows(infos).empty());
        const auto left = w.rows("Select * from Main");
        QCOMPARE(left.size(), std::size_t(1));
        QCOMPARE(left[0].at("FileName"), std::string("other.html"));
        QCOMPARE(comboLines(combo), QStringList({" other.html   ( Not Published )"}));
        QVERIFY(w.dialogs->messages.empty());
        // Nothing of the removed page is left to show or edit: its links saved again would be
        // rows without a file.
        QCOMPARE(w.control<QLabel>("Label46")->text(), QString());
        for (const char* button : {"Command5", "Command9", "Command10"})
            QVERIFY2(!w.control<QPushButton>(button)->isEnabled(), button);
        QCOMPARE(list2->model()->rowCount(), 0);
        // Saving the links after the removal writes nothing for the removed file.
        w.click("Command10");
        w.click("Command13");
        QVERIFY(w.rows(infos).empty());
    }

    void selectorUndoesTypingAndMinimizeLeavesTheList() {
        vt::test::Window w;
        auto* combo = w.control<QComboBox>("Combo1");
        addPage(w, "index.html", kPage);
        w.click("Command1");
        combo->setCurrentIndex(0);
        const QString line = combo->currentText();
        QApplication::setActiveWindow(w.form.get());
        QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
        combo->setFocus();
        // Typing does not change the shown line.
        QTest::keyClicks(combo, "xyz");
        QCOMPARE(combo->currentText(), line);
        QTest::keyClick(combo, Qt::Key_Return);
        // Return adds no item.
        QCOMPARE(combo->count(), 1); // nothing was inserted
        combo->lineEdit()->selectAll();
        QTest::keyClick(combo, Qt::Key_Delete);
        QCOMPARE(combo->currentText(), line);
        QVERIFY(w.control<QLabel>("Label46")->text().isEmpty()); // emptied text clears the info
        // Escape is the list's "Close".
        QTest::keyClick(combo, Qt::Key_Escape);
        QVERIFY(!w.control<QWidget>("Frame9")->isVisible());
        QVERIFY(w.control<QWidget>("Frame5")->isVisible());

        // The button is relabeled by hand. With this label the click does not refill the list, and
        // the item and its selection are kept.
        w.control<QPushButton>("Command1")->setText("Minimize");
        w.click("Command1");
        QCOMPARE(combo->count(), 1);
        QCOMPARE(combo->currentIndex(), 0);
    }

    // Before the first unmarked link a failure ends the save and is told; from it on, a
    // failing step is skipped and the rest runs.
    void saveFailureRule_data() {
        QTest::addColumn<int>("failAt");
        QTest::addColumn<bool>("told");
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("first new mark fails") << 1 << true << QStringList({"2"});
        QTest::newRow("mark after the unmarked fails") << 2 << false << QStringList({"1"});
    }
    void saveFailureRule() {
        QFETCH(int, failAt);
        QFETCH(bool, told);
        QFETCH(QStringList, stored);
        vt::test::Window w;
        addPage(w, "p.html", "<a href=\"1\">a</a><a href=\"2\">b</a><a href=\"3\">c</a>");
        const auto fileId = w.rows("Select * from Main")[0].at("FileID");
        // The cast relies on List3's model being a LinesModel; setLine changes lines without the
        // edit panel.
        auto* model = static_cast<vt::links::LinesModel*>(w.control<QListView>("List3")->model());
        w.click("Command10");
        model->setLine(1, "http://MY_COMPUTER:80/2");
        w.click("Command13");
        w.click("Command10");
        model->setLine(0, "http://MY_COMPUTER:80/1"); // new
        model->setLine(1, "2");                       // unmarked: its row goes
        model->setLine(2, "http://MY_COMPUTER:80/3"); // new, after the unmarked one
        w.faults.arm(failAt, 0);
        w.click("Command13");
        // Failures are turned off before the rows are read back.
        w.faults.arm(0, 0);
        QCOMPARE(!w.dialogs->messages.empty(), told);
        QStringList got;
        for (const auto& row :
             w.rows("Select * from FileInfos where FileID = " + fileId + " Order by LinkStart ASC"))
            got << QString::fromStdString(row.at("MyLink")).section('/', -1);
        QCOMPARE(got, stored);
    }

    void engineFailuresAreToldAndNothingIsHalfDone() {
        vt::test::Window w;
        auto* combo = w.control<QComboBox>("Combo1");
        // The first update after arming is the new Main row.
        w.faults.arm(1, 0); // the new row cannot be stored
        addPage(w, "first.html", kPage);
        QCOMPARE(w.dialogs->messages.size(), std::size_t(1));
        QVERIFY(w.rows("Select * from Main").empty());
        QCOMPARE(combo->count(), 0);
        w.dialogs->messages.clear();

        addPage(w, "index.html", kPage);
        w.click("Command9");
        w.control<QLineEdit>("Text1")->setText("ftp.h");
        w.faults.arm(1, 0);
        // The update for the editor's save fails: the message is shown, the editor stays open, and
        // the stored FTP site stays empty.
        w.click("Command3");
        QCOMPARE(w.dialogs->messages.size(), std::size_t(1));
        QVERIFY(w.control<QWidget>("Frame2")->isVisible()); // what was typed is still there
        QCOMPARE(w.control<QLineEdit>("Text1")->text(), QString("ftp.h"));
        QCOMPARE(w.rows("Select * from Main")[0].at("FTPsite"), std::string());

        w.click("Command1");
        combo->setCurrentIndex(0);
        // Arms the first delete, so the confirmed remove fails; the row and its list item stay.
        w.faults.arm(0, 1);
        w.dialogs->yesNoAnswers.push_back(true);
        w.click("Command5");
        QCOMPARE(w.dialogs->messages.size(), std::size_t(2));
        QCOMPARE(w.rows("Select * from Main").size(), std::size_t(1));
        QCOMPARE(combo->count(), 1);
    }

    // Addresses and saved destinations keep their bytes, whatever they are; only the lists
    // show them decoded.
    void bytesKeptExactly() {
        vt::test::Window w;
        const QByteArray page = "<a href=\"/caf\xe9.html\">x</a><a href=\"/y\">y</a>";
        addPage(w, "p.html", page);
        const auto fileId = w.rows("Select * from Main")[0].at("FileID");
        { // A mark stored earlier with bytes that are not UTF-8.
            auto rs = w.form->catalogue().openRecordset("Select * from FileInfos",
                                                        vt::dao::RecordsetType::Dynaset);
            QVERIFY(rs);
            auto& set = *rs.value();
            // The mark covers "/y": LinkStart is its 1-based offset and LinkEnd 2 its length. The
            // mark's bytes are not valid UTF-8.
            QVERIFY(set.addNew() && set.setField("FileID", std::int64_t(std::stoll(fileId))) &&
                    set.setField("LinkStart", int(page.indexOf("/y") + 1)) &&
                    set.setField("LinkEnd", 2) &&
                    set.setField("MyLink", "http://MY_COMPUTER:80/d\xe9j\xe0") && set.update() &&
                    set.close());
        }
        auto* combo = w.control<QComboBox>("Combo1");
        w.click("Command1");
        combo->setCurrentIndex(0);
        auto* list2 = w.control<QListView>("List2");
        QCOMPARE(lines(w.control<QListView>("List3"))[1],
                 QString::fromLatin1("http://MY_COMPUTER:80/d\xe9j\xe0"));
        w.click("Command10");
        list2->setCurrentIndex(list2->model()->index(0, 0));
        w.click("Command21"); // the page's own address: "OK" keeps it as it is
        w.click("Command7");
        auto* model = static_cast<vt::links::LinesModel*>(w.control<QListView>("List3")->model());
        // The line keeps the page's raw byte, not a decoded form.
        QCOMPARE(model->line(0), std::string("/caf\xe9.html"));
        w.click("Command13");
        const auto rows = w.rows("Select * from FileInfos where FileID = " + fileId);
        QCOMPARE(rows.size(), std::size_t(1));
        // Saving rewrote the one mark with its exact bytes.
        QCOMPARE(rows[0].at("MyLink"), std::string("http://MY_COMPUTER:80/d\xe9j\xe0"));
    }

    void descriptionsShownDecoded() {
        vt::test::Window w;
        // The page has one description in Latin-1 bytes and one in UTF-8 bytes. Each is expected
        // decoded by its own encoding.
        addPage(w, "latin.html", "<a href=\"x\">caf\xe9</a><a href=\"y\">caf\xc3\xa9</a>");
        QCOMPARE(lines(w.control<QListView>("List2")),
                 QStringList({QString::fromLatin1("caf\xe9"), QString::fromUtf8("caf\xc3\xa9")}));
    }
};

QTEST_MAIN(FilesWindowTest)
#include "window_test.moc"
