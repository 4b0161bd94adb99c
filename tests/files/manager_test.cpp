// The file manager's fixed texts, the titles and proposed answers of its dialogs, and what it
// shows after a refresh, a click on the published address and a "Close" after deactivation;
// the real main window on the real engine.
#include "tests/files/window_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

using vt::hosted::Dialogs;

namespace {

// Returns the first visible top-level widget named "Form3", or nullptr when there is none, so a
// null result also shows that the "Add File" window has closed. A hidden Form3 is skipped.
QWidget* form3() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("Form3") && w->isVisible())
            return w;
    return nullptr;
}

// The text a control shows: a label's or button's text, a box's title, a line edit's text.
QString textOf(QObject* o) {
    // The casts run from the most specific type down; QAbstractButton covers both push and radio
    // buttons. Any other type gives the "<no text>" marker, so a control of the wrong kind fails
    // the comparison and its name appears in the message.
    if (auto* l = qobject_cast<QLabel*>(o))
        return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(o))
        return b->text();
    if (auto* g = qobject_cast<QGroupBox*>(o))
        return g->title();
    if (auto* e = qobject_cast<QLineEdit*>(o))
        return e->text();
    return QStringLiteral("<no text>");
}

// One expected text: the control's object name and its exact text as Latin-1 C strings. Trailing
// and doubled spaces count.
struct Fixed {
    const char* control;
    const char* text;
};

// The texts as the user sees them before any file is chosen.
const Fixed kManager[] = {
    {"Frame7", "File Info"},     {"Label1", "File Name:"},   {"Label12", "Published as:"},
    {"Label42", "Action:"},      {"Command12", "Add File"},  {"Command5", "Remove"},
    {"Command10", "Edit Links"}, {"Command9", "Properties"}, {"Command11", "Close"},
};
// The publishing editor's texts are looked up under Frame2. Text1 and Text8 are line edits, so
// their entries are the proposals the boxes hold before anything is typed.
const Fixed kEditor[] = {
    {"Text1", "ftp."},
    {"Label8", "User Name:"},
    {"Label9", "Password:"},
    {"Label18", "Subdirectory (if any):"},
    {"Text8", "http://"},
    {"Command19", "Browse"},
    {"Label16", "In the box below enter the full URL where this file will be published. If you "
                "omit the file name at the end of the string the file will be published with its "
                "original name."},
    {"Label10", "In the boxes on the left enter the information needed to access your personal "
                "folder at the publishing site."},
    {"Label7", "In the box below enter the location where this file will be uploaded.  This is "
               "usualy the  FTP site of your provider (example:  ftp.example.net).  Check the "
               "documentation provided by your ISP if you are not sure.  "},
    {"Command3", "OK"},
    {"Command15", "Cancel"},
    {"Command17", "Help"},
};
// These names are looked up inside the Form3 window, not the main window. Label1 and Command1 also
// exist in the main window with other texts.
const Fixed kAddFile[] = {
    {"Option1", "HTML file with Updatable LInks "},
    {"Option2", "File to upload when its content changes in your computer"},
    {"Option3", "File to download when its content changes on a remote server"},
    {"Label1", "This file normaly resides on a remote HTTP server.  When your current IP address "
               "changes, the links that you specify in this file will be updated, so they always "
               "point to your server."},
    {"Label2", "This file normaly resides in your computer.  When its content changes in your "
               "computer this file will be automatically uploaded to the remote server that you "
               "specify."},
    {"Label3", "This file normaly resides on a remote server.  When its content  changes on the "
               "remote server this file will be automatically downloaded to your computer."},
    {"Command1", "OK"},
    {"Command2", "Cancel"},
};

// findChild searches all descendants of root, so a control may sit at any depth. A failing
// QVERIFY2 returns from this helper only. QTest has already recorded the test as failed, and the
// caller goes on.
void compareTexts(QWidget* root, const Fixed* begin, const Fixed* end) {
    for (const Fixed* f = begin; f != end; ++f) {
        QObject* o = root->findChild<QObject*>(QString::fromLatin1(f->control));
        QVERIFY2(o, f->control);
        // The failure message carries the control's name and the text it actually shows.
        QVERIFY2(textOf(o) == QString::fromLatin1(f->text),
                 qPrintable(QStringLiteral("%1: %2").arg(f->control, textOf(o))));
    }
}

// Adds a one-link page through the "Add File" window and leaves Form3 closed.
void addPage(vt::test::Window& w, const QString& name) {
    const QString p = w.file(name, "<html><a href=\"http://a.test/x\">x</a></html>");
    // The answer is queued before the clicks because the open-file dialog is asked while Form3's
    // "OK" is handled. An empty queue would make it a cancelled choice.
    w.dialogs->fileAnswers.push_back(Dialogs::FileChoice{p.toStdString(), name.toStdString()});
    w.click("Command1");
    w.click("Command12");
    QWidget* f3 = form3();
    QVERIFY(f3);
    // Option1 is left as it is, so the page kind is added.
    f3->findChild<QPushButton*>("Command1")->click();
    // Lets Form3's closing and the main window's refill run before the caller checks anything.
    QCoreApplication::processEvents();
}

} // namespace

class ManagerTest : public QObject {
    Q_OBJECT

  private slots:
    // Checks every fixed text of the manager, the editor and the "Add File" window, plus the
    // window titles.
    void fixedTexts() {
        vt::test::Window w;
        w.click("Command1");
        // "Manage" first, so Frame9 holds the file list. The editor's texts under Frame2 are read
        // while it is hidden, because findChild does not depend on visibility.
        compareTexts(w.control<QWidget>("Frame9"), std::begin(kManager), std::end(kManager));
        compareTexts(w.control<QWidget>("Frame2"), std::begin(kEditor), std::end(kEditor));
        // Frame9's own title is not in kManager because compareTexts only searches below the root
        // it is given.
        QCOMPARE(w.control<QGroupBox>("Frame9")->title(), QString("Files"));
        w.click("Command12");
        QWidget* f3 = form3();
        QVERIFY(f3);
        QCOMPARE(f3->windowTitle(), QString("Add File"));
        compareTexts(f3, std::begin(kAddFile), std::end(kAddFile));
        // "Cancel" closes Form3 so no top-level window is left open for the next test function.
        f3->findChild<QPushButton*>("Command2")->click();
        QCoreApplication::processEvents();
    }

    // Both answers are queued before Option3 is picked. The input box is asked first and the
    // save-location dialog second, as the existing comment says.
    void dialogTitlesAndProposedAnswers() {
        vt::test::Window w;
        // A remote file: the input box, then the save-location dialog.
        w.dialogs->inputAnswers.push_back("http://host/dir/f.zip");
        w.dialogs->fileAnswers.push_back(
            Dialogs::FileChoice{w.path("f.zip").toStdString(), "f.zip"});
        w.click("Command1");
        w.click("Command12");
        form3()->findChild<QRadioButton*>("Option3")->click();
        form3()->findChild<QPushButton*>("Command1")->click();
        QCoreApplication::processEvents();
        // Exactly one titled message or input box has been shown so far. File dialog titles are
        // recorded in fileRequests instead.
        QCOMPARE(w.dialogs->titles, std::vector<std::string>{"Vantora"});
        QCOMPARE(w.dialogs->proposed, std::vector<std::string>{"http://www."});
        QCOMPARE(w.dialogs->asked.back(),
                 std::string("In the box bellow enter the location and the file name of the file "
                             "you wish to monitor on the remote server.\n\nOn the next screen "
                             "choose a download location to store this file in your computer."));
        QCOMPARE(w.dialogs->fileRequests.back().title, std::string("Select Download Location..."));
        QCOMPARE(w.dialogs->fileRequests.back().fileName, std::string("f.zip"));
        // "Browse" of the publishing editor proposes the download location's own name.
        w.click("Command9");
        w.click("Command19");
        QCOMPARE(w.dialogs->fileRequests.back().title, std::string("Select Download Location..."));
        // This time the proposed name is the stored full download path, not only the last part of
        // the address.
        QCOMPARE(w.dialogs->fileRequests.back().fileName, w.path("f.zip").toStdString());
        w.click("Command15");
        // "Remove" asks under the product's name; a refused answer keeps the file.
        w.click("Command5");
        QCOMPARE(w.dialogs->asked.back(),
                 std::string("Are you shure you want to remove this file ?"));
        QCOMPARE(w.dialogs->titles.back(), std::string("Vantora"));
        QCOMPARE(w.rows("Select * from Main").size(), std::size_t(1));
        // A page: the open-file dialog's title.
        addPage(w, "p.html");
        QCOMPARE(w.dialogs->fileRequests.back().title, std::string("Select File..."));
        // No error message was shown during the whole sequence.
        QVERIFY(w.dialogs->messages.empty());
    }

    // The fake registry maps the ".html" extension to a class, then that class to an open command.
    // A click on Label47 must start one task with the published address as its argument.
    void publishedAddressOpensInTheBrowser() {
        vt::test::Window w;
        addPage(w, "p.html");
        auto* label47 = w.control<QLabel>("Label47");
        // Give the file a published address through the editor.
        w.click("Command9");
        w.control<QLineEdit>("Text1")->setText("ftp.host.test");
        w.control<QLineEdit>("Text8")->setText("http://www.host.test/p.html");
        w.click("Command3");
        auto* combo = w.control<QComboBox>("Combo1");
        // Selecting the only file refills the info labels from the stored row. This is where
        // Label47 gets the address saved by "OK".
        combo->setCurrentIndex(0);
        QCOMPARE(label47->text(), QString("http://www.host.test/p.html"));
        auto* tasks = w.tasks;
        auto* reg = w.registry;
        // The values are set after the file is added and before the click, which is when the
        // command is looked up.
        reg->values[".html"] = "htmlfile";
        reg->values["htmlfile\\shell\\open\\command"] = "/usr/bin/browser %1";
        QTest::mouseClick(label47, Qt::LeftButton);
        QCOMPARE(tasks->starts.size(), std::size_t(1));
        // The argument list holds the address alone; it is not the whole command string.
        QCOMPARE(tasks->starts[0].arguments, QStringList({"http://www.host.test/p.html"}));
        // From the keyboard too: the value takes the focus and Enter opens it; the browser
        // that runs is brought forward instead of a second start.
        label47->setFocus();
        // Label47 must accept focus for the key press to reach it.
        QTest::keyClick(label47, Qt::Key_Return);
        // The start count stays at 1 while activated grows to 1: the task started by the mouse
        // click is reused.
        QCOMPARE(tasks->starts.size(), std::size_t(1));
        QCOMPARE(tasks->activated.size(), std::size_t(1));
    }

    // After addPage the new file is current, so its info is shown and the per-file buttons are
    // enabled. The "Manage" click must reset both.
    void refreshClearsTheFileInfo() {
        vt::test::Window w;
        addPage(w, "p.html");
        QVERIFY(!w.control<QLabel>("Label46")->text().isEmpty());
        QVERIFY(w.control<QPushButton>("Command5")->isEnabled());
        QVERIFY(w.control<QPushButton>("Command10")->isEnabled());
        w.click("Command1"); // "Manage" again: the list is read anew, nothing is selected
        // -1 is QComboBox's index when no item is current.
        QCOMPARE(w.control<QComboBox>("Combo1")->currentIndex(), -1);
        for (const char* value : {"Label46", "Label47", "Label41"})
            QVERIFY2(w.control<QLabel>(value)->text().isEmpty(), value);
        for (const char* button : {"Command5", "Command9", "Command10"})
            QVERIFY2(!w.control<QPushButton>(button)->isEnabled(), button);
        // Choosing the item again brings the info and the enabled buttons back, so the emptiness
        // above came from the refresh and not from lost data.
        w.control<QComboBox>("Combo1")->setCurrentIndex(0);
        QVERIFY(w.control<QPushButton>("Command9")->isEnabled());
        QVERIFY(!w.control<QLabel>("Label46")->text().isEmpty());
    }

    // Toggles activation with a page in the catalogue and checks which view "Close" returns to in
    // each state.
    void closeAfterDeactivationShowsNothingStale() {
        vt::test::Window w;
        // Before any activation, "Close" goes back to the status view.
        w.click("Command1");
        w.click("Command11");
        // Frame5 is the status view and Frame9 the file list.
        QVERIFY(w.control<QWidget>("Frame5")->isVisible());
        QVERIFY(!w.control<QWidget>("Frame9")->isVisible());

        addPage(w, "p.html");
        auto* command4 = w.control<QPushButton>("Command4");
        // Command4 is enabled by hand so the click is accepted whatever state the window left it
        // in.
        command4->setEnabled(true);
        w.click("Command4");
        QCOMPARE(command4->text(), QString("Deactivate"));
        w.click("Command4");
        QCOMPARE(command4->text(), QString("Activate"));
        // Deactivation alone already hides the status view.
        QVERIFY(!w.control<QWidget>("Frame5")->isVisible());
        w.click("Command1");
        QVERIFY(w.control<QWidget>("Frame9")->isVisible());
        w.click("Command11");
        QVERIFY(!w.control<QWidget>("Frame9")->isVisible());
        QVERIFY(!w.control<QWidget>("Frame5")->isVisible()); // no "Active,  Offline" by "Activate"
        // After deactivation, "Close" lands on IdleView instead of the status view.
        QVERIFY(w.control<QWidget>("IdleView")->isVisible());
        // Through the editor and back, too.
        w.click("Command1");
        // A file must be current for "Properties" to open the editor.
        w.control<QComboBox>("Combo1")->setCurrentIndex(0);
        w.click("Command9");
        w.click("Command15");
        w.click("Command11");
        QVERIFY(!w.control<QWidget>("Frame5")->isVisible());
        // The next activation shows the status view again.
        w.click("Command4");
        QVERIFY(w.control<QWidget>("Frame5")->isVisible());
        QVERIFY(!w.control<QWidget>("IdleView")->isVisible());
        // Deactivates again, leaving the window as the first activation found it.
        w.click("Command4");
    }
};

QTEST_MAIN(ManagerTest)
#include "manager_test.moc"
