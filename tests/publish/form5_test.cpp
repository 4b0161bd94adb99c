// The change notification window: Auto View, View File, Delete File and its question, the
// remote address label, Form_Activate and the two boxes that copy into the main window.
#include "sync/notify/form5.h"

#include "fake_shell.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace vt;

namespace {

// Owns a temporary folder, a fake main window and the form under test; members are built in
// declaration order, so shell exists before form(shell) uses it.
struct World {
    World() : form(shell) {}
    // Writes the bytes to a file of the given name in the temporary folder and returns its full
    // path, which the tests pass to setChange.
    QString file(const QByteArray& bytes, const QString& name = "news.html") {
        const QString path = dir.path() + "/" + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    // Finds a control by object name among the form's descendants and returns null if none
    // matches, so the names checked in captionsAndNames are the ones the other tests rely on.
    template <class T> T* in(const char* name) {
        return form.findChild<T*>(QString::fromLatin1(name));
    }

    QTemporaryDir dir;
    fake::Shell shell;
    notify::Form5 form;
};

} // namespace

class Form5Test : public QObject {
    Q_OBJECT

  private slots:
    // Each control the other tests reach is looked up here by object name and checked against its
    // caption.
    void captionsAndNames() {
        World w;
        QCOMPARE(w.form.windowTitle(), QString("Vantora - Location Changed"));
        QCOMPARE(w.form.objectName(), QString("Form5"));
        QCOMPARE(w.in<QLabel>("Label1")->text(), QString("Location"));
        QCOMPARE(w.in<QLabel>("Label3")->text(),
                 QString("has changed and has been saved to your hard drive as"));
        QCOMPARE(w.in<QPushButton>("Command2")->text(), QString("View File"));
        QCOMPARE(w.in<QPushButton>("Command3")->text(), QString("Delete File"));
        QCOMPARE(w.in<QPushButton>("Command1")->text(), QString("Close"));
        QCOMPARE(w.in<QCheckBox>("Check1")->text(), QString("Auto View"));
        QCOMPARE(w.in<QCheckBox>("Check2")->text(), QString("Vew in Separate Windows"));
        QVERIFY(w.in<QWidget>("Frame1"));
        QVERIFY(!w.form.parent()); // its names must not shadow the main window's controls
    }

    void autoView_data() {
        QTest::addColumn<bool>("autoView");
        QTest::newRow("Auto View on opens the file") << true;
        QTest::newRow("without it only the window shows") << false;
    }
    // Auto View is read from the main window's Check2, the box the form's Check1 copies into; with
    // it on, viewFile shows the window and also starts the viewer for the file's extension,
    // recording document type and task in the shared state.
    void autoView() {
        QFETCH(bool, autoView);
        World w;
        w.shell.check("Check2", autoView);
        const QString path = w.file("<html>changed</html>");
        w.form.setChange("Sunday, 06 December 2026   10:00:00", "http://h/news.html", path);
        w.form.viewFile();
        QVERIFY(w.form.isVisible());
        QCOMPARE(w.in<QLabel>("Label5")->text(), QString("Sunday, 06 December 2026   10:00:00"));
        if (autoView) {
            // The fake shell records each launch as the viewer and its target joined by a bar.
            QCOMPARE(w.shell.started, QStringList{"viewer.html|" + path});
            QCOMPARE(w.shell.st.documentType, QString(".html"));
            QCOMPARE(w.shell.st.browserTask, 4242.0);
        } else {
            QVERIFY(w.shell.started.isEmpty());
        }
    }

    // Address and path carry tag-like text; selecting a label's whole text and reading it back
    // gives the characters as displayed, so a tag taken as markup would be missing from the
    // selection.
    void addressAndPathAreShownAsTheyAre() {
        World w;
        const QString path = w.dir.path() + "/<b>report</b>.html";
        const QString site = "http://h/<i>x</i>.html";
        w.form.setChange("t", site, path);
        for (const auto& [name, shown] : {std::pair{"Label2", site}, std::pair{"Label4", path}}) {
            auto* label = w.in<QLabel>(name);
            // A label's text can only be selected once it is selectable, so the flag is set here
            // just for this check.
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            label->setSelection(0, static_cast<int>(label->text().size()));
            QCOMPARE(label->selectedText(), shown);
        }
    }

    // A file is opened only while it exists and holds at least two bytes; one byte, no bytes or a
    // removed file start nothing.
    void viewFileOpensOnlyRealContent_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("opens");
        QTest::newRow("two bytes") << QByteArray("ab") << true << true;
        QTest::newRow("one byte") << QByteArray("a") << true << false;
        QTest::newRow("empty") << QByteArray() << true << false;
        QTest::newRow("vanished") << QByteArray("abc") << false << false;
    }
    void viewFileOpensOnlyRealContent() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, exists);
        QFETCH(bool, opens);
        World w;
        // The .txt name makes the expected launch use the .txt viewer.
        const QString path = w.file(bytes, "data.txt");
        if (!exists)
            QFile::remove(path);
        w.form.setChange("t", "http://h/data.txt", path);
        w.in<QPushButton>("Command2")->click();
        QCOMPARE(w.shell.started.isEmpty(), !opens);
        if (opens)
            QCOMPARE(w.shell.started[0], "viewer.txt|" + path);
    }

    // The first answer is no, so the file and the window stay; the second is yes, which deletes
    // the file and hides the window. The question quotes the full path.
    void deleteAsksFirst() {
        World w;
        const QString path = w.file("content");
        w.form.setChange("t", "http://h/news.html", path);
        w.form.viewFile();
        w.shell.dlg.answer = false;
        w.in<QPushButton>("Command3")->click();
        QCOMPARE(w.shell.dlg.questions,
                 std::vector<std::string>{"Vantora|Are you sure you want to delete '" +
                                          path.toStdString() + "' ?"});
        QVERIFY(QFile::exists(path));
        QVERIFY(w.form.isVisible());
        w.shell.dlg.answer = true;
        w.in<QPushButton>("Command3")->click();
        QVERIFY(!QFile::exists(path));
        QVERIFY(!w.form.isVisible());
    }

    // Close hides the window; after setChange with an empty address and path, activating the shown
    // form hides it again.
    void closeAndActivate() {
        World w;
        w.form.setChange("t", "http://h/x", w.file("xx"));
        w.form.viewFile();
        w.in<QPushButton>("Command1")->click();
        QVERIFY(!w.form.isVisible());
        w.form.setChange("t", "", "");
        w.form.show();
        w.form.formActivate();
        QVERIFY(!w.form.isVisible());
    }

    // Clicking the address label opens the remote address in the html viewer, records one wait of
    // 5 and leaves no override cursor set.
    void remoteAddressOpensInTheBrowser() {
        World w;
        w.form.setChange("t", "http://files.example.test/remote/news.html", w.file("xx"));
        w.form.viewFile();
        QTest::mouseClick(w.in<QLabel>("Label2"), Qt::LeftButton);
        QCOMPARE(w.shell.started,
                 QStringList{"viewer.html|http://files.example.test/remote/news.html"});
        QCOMPARE(w.shell.waits, std::vector<int>{5});
        QCOMPARE(w.shell.st.browserTask, 0.0); // its task is not kept
        QVERIFY(!QGuiApplication::overrideCursor());
        // From the keyboard as well.
        w.in<QLabel>("Label2")->setFocus();
        // A second recorded launch shows that Return on the focused label opens the address too.
        QTest::keyClick(w.in<QLabel>("Label2"), Qt::Key_Return);
        QCOMPARE(w.shell.started.size(), 2);
    }

    // Check1 copies into the main window's Check2 and Check2 into Check4, each sent as name=value;
    // setAutoView changes the box here without sending anything.
    void boxesCopyIntoTheMainWindow() {
        World w;
        w.in<QCheckBox>("Check1")->click();
        w.in<QCheckBox>("Check2")->click();
        QCOMPARE(w.shell.values, (QStringList{"Check2=1", "Check4=1"}));
        w.form.setAutoView(false);
        QVERIFY(!w.in<QCheckBox>("Check1")->isChecked());
        QCOMPARE(w.shell.values.size(), 2); // a copy from the main window is not sent back
    }
};

QTEST_MAIN(Form5Test)
#include "form5_test.moc"
