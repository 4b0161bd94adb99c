// Form1 driven by its control names: settings applied and saved, every way out, the start-up
// activation, captions, the status panel's handlers, the clock display and the browser.
#include "app/status_rules.h"
#include "app/testing.h"

#include <algorithm>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace vt;

namespace {

// Counts the cross-subsystem calls that Form1 dispatches.
struct Calls {
    // Each counter goes up by one per call of the matching Parts hook; autoView keeps every value
    // the hook was given, in call order, so a test can check both how often and with what.
    int detectAddress = 0, syncClock = 0, activate = 0, refreshFileList = 0, unload = 0;
    std::vector<int> autoView;
};

// Wraps a fixture whose wiring swaps Form1's hooks into other parts (address detection, clock
// sync, activation, file list, unloading, Auto View) for counters, so the tests see what Form1
// dispatches without running any of it.
struct Harness {
    testing::Fixture fx;
    Calls calls;
    explicit Harness(bool withRows = true) {
        // By default the Main table gets one row; Harness(false) leaves it empty, and
        // activateDisabledForAnEmptyCatalogue relies on that.
        if (withRows)
            fx.catalogue->table("Main").push_back({{"FileID", 1}, {"FileName", "a.html"}});
        // The hooks capture this and count into this Harness's calls, so the Harness has to stay
        // where it was built while the form can still call them.
        fx.wire = [this](Shell&, Parts& p) {
            p.detectAddress = [this] { ++calls.detectAddress; };
            p.syncClock = [this] { ++calls.syncClock; };
            p.activateClicked = [this] { ++calls.activate; };
            p.refreshFileList = [this] { ++calls.refreshFileList; };
            p.unloadHiddenForms = [this] { ++calls.unload; };
            p.autoViewChanged = [this](int v) { calls.autoView.push_back(v); };
        };
    }
    Form1& form() { return fx.form(); }
    // Looks a control up by its object name; the result can be null, which the presence checks
    // below test with QVERIFY2.
    template <class T> T* c(const char* name) { return fx.form().control<T>(name); }
    // Maps the check state to the digit the settings file uses: Checked is 1, PartiallyChecked is
    // 2, anything else is 0. So a grey box read from "CableModem=2" compares as 2.
    int check(const char* name) {
        auto s = c<QCheckBox>(name)->checkState();
        return s == Qt::Checked ? 1 : s == Qt::PartiallyChecked ? 2 : 0;
    }
};

// An unreadable or missing file gives an empty array, so comparing a file that was never written
// fails as a value mismatch and not as an error.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// QtTest runs the private slots in the order they are declared here; each _data slot fills the
// rows for the slot of the same name without the suffix.
class Form1Test : public QObject {
    Q_OBJECT

  private slots:
    void everyControlHasItsCaption();
    void firstStartWritesDefaultsAndShutdownWritesTheWindowsValues();
    void settingsLinesSetTheControls_data();
    void settingsLinesSetTheControls();
    void notifyAtStartRunsTheAddressCheckOnce();
    void activateDisabledForAnEmptyCatalogue();
    void markedLinksLoadedInTableOrder();
    void everyWayOutSavesHandsOverAndStartsTheCompactorOnce_data();
    void everyWayOutSavesHandsOverAndStartsTheCompactorOnce();
    void activateAtStartupShowsTheWindowMinimized();
    void activateAtStartupMakesTheProgramActive();
    void captionFollowsWindowStateAndOnline();
    void optionHandlers();
    void listIconsAndCounters();
    void clockDisplayAndSettingsPanel();
    void browserStartsOnceThenIsBroughtForward();
    void listClickOpensOnlyWebAddresses();
    void framesShareOnePlace();
    void ownFilesReplaceALinkAtTheirName();
};

// Captions are compared exactly, with their spaces: "Synchronize my clock " and "Notify me when
// downloading files " end in a space, and both Combo3 items begin with one.
void Form1Test::everyControlHasItsCaption() {
    Harness h;
    const std::pair<const char*, const char*> texts[] = {
        {"Label20", "Current Status:"},
        {"Label21", "Your Current IP:"},
        {"Label22", "Your Host Name:"},
        {"Label23", "Last IP Change:"},
        {"Label24", "Last Check:"},
        {"Label25", "Last Update:"},
        {"Label26", "Files Checked:"},
        {"Label27", "Files Updated:"},
        {"Label37", "Local Time:"},
        {"Label43", "GMT:"},
        {"Label35", "In the Updatable links to My Computer show:"},
    };
    for (auto [name, text] : texts)
        QCOMPARE(h.c<QLabel>(name)->text(), QString::fromLatin1(text));
    const std::pair<const char*, const char*> buttons[] = {
        {"Command4", "Activate"},
        {"Command1", "Manage"},
        {"Command2", "Close"},
        {"Command18", "Help"},
        {"Command8", "Synchronize Now"},
        {"Command6", "OK"},
        {"Option3", "My Host Name"},
        {"Option4", "My IP Address"},
        {"Option9", "Synchronize my clock "},
        {"Option10", "Do not synchronize"},
        {"Check1", "Activate at Startup"},
        {"Check2", "Auto View"},
        {"Check3", "Notify me when downloading files "},
        {"Check5", "I have Cable Modem"},
    };
    for (auto [name, text] : buttons)
        QCOMPARE(h.c<QAbstractButton>(name)->text(), QString::fromLatin1(text));
    // These controls are only checked for existence; passing the name as the message means a
    // failure reports which one is missing.
    for (const char* name :
         {"Label28", "Label29", "Label36", "Label30", "Label31", "Label32", "Label33", "Label34",
          "Label38", "Label39", "Label44", "Label45", "Label40"})
        QVERIFY2(h.c<QLabel>(name), name);
    for (const char* name : {"List1_0", "List1_1"})
        QVERIFY2(h.c<QListWidget>(name), name);
    for (const char* name : {"Image2", "Image3", "Image4", "Image5", "Image6"})
        QVERIFY2(h.c<QToolButton>(name), name);
    QCOMPARE(h.c<QGroupBox>("Frame8")->title(), QStringLiteral("Clock Synchronization"));
    auto* combo = h.c<QComboBox>("Combo3");
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(0), QStringLiteral(" Hourly"));
    QCOMPARE(combo->itemText(1), QStringLiteral(" Once a Day"));
    // Before formLoad, Combo3 has no current item; formLoad sets it to 0 (see the next test).
    QCOMPARE(combo->currentIndex(), -1);
    auto* exit = h.form().findChild<QAction*>(QStringLiteral("mnuFileExit"));
    QVERIFY(exit);
    QCOMPARE(exit->text(), QStringLiteral("E&xit"));
    QCOMPARE(h.form().objectName(), QStringLiteral("Form1"));
}

// With no settings file, formLoad writes six CRLF lines, all 0, and puts the controls in the
// matching state. shutdownProgram then writes back what the window shows, not what was loaded.
void Form1Test::firstStartWritesDefaultsAndShutdownWritesTheWindowsValues() {
    Harness h;
    h.form().formLoad();
    QCOMPARE(h.fx.readSettings(), QByteArray("Startup=0\r\nHostName=0\r\nCableModem=0\r\n"
                                             "Notify=0\r\nAutoView=0\r\nClock=0\r\n"));
    QVERIFY(h.c<QRadioButton>("Option4")->isChecked());
    QVERIFY(h.c<QRadioButton>("Option10")->isChecked());
    QCOMPARE(h.c<QComboBox>("Combo3")->currentIndex(), 0);
    QVERIFY(!h.c<QComboBox>("Combo3")->isEnabled());
    // The first load marks today's synchronisation as done and starts the form on its first pass;
    // Timer2 ticks every 1000 ms.
    QVERIFY(h.form().state().daySyncDone);
    QVERIFY(h.form().state().firstPass);
    QCOMPARE(h.form().findChild<QTimer*>(QStringLiteral("Timer2"))->interval(), 1000);

    // The user changes every option; shutdown writes what the window shows.
    QTest::mouseClick(h.c<QCheckBox>("Check1"), Qt::LeftButton);
    QTest::mouseClick(h.c<QRadioButton>("Option3"), Qt::LeftButton);
    QTest::mouseClick(h.c<QCheckBox>("Check5"), Qt::LeftButton);
    QTest::mouseClick(h.c<QCheckBox>("Check3"), Qt::LeftButton);
    QTest::mouseClick(h.c<QCheckBox>("Check2"), Qt::LeftButton);
    QTest::mouseClick(h.c<QRadioButton>("Option9"), Qt::LeftButton);
    // The Clock value comes from the two clock controls together: Option10 gives 0, Option9 with
    // Combo3 at 0 gives 1, and Option9 with Combo3 at 1 gives 2, as in the rows of
    // settingsLinesSetTheControls.
    h.c<QComboBox>("Combo3")->setCurrentIndex(1);
    h.form().shutdownProgram();
    QCOMPARE(h.fx.readSettings(), QByteArray("Startup=1\r\nHostName=1\r\nCableModem=1\r\n"
                                             "Notify=1\r\nAutoView=1\r\nClock=2\r\n"));
}

// Each row gives the file on disk, the lines shutdown writes back, and the control state the load
// should produce. Lines are written back with their key names and CRLF, whatever form they were
// read in.
void Form1Test::settingsLinesSetTheControls_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("written"); // what shutdown writes back unchanged
    QTest::addColumn<bool>("hostName");
    QTest::addColumn<bool>("synchronize");
    QTest::addColumn<int>("comboIndex");
    QTest::newRow("clock 0")
        << QByteArray(
               "Startup=0\r\nHostName=0\r\nCableModem=0\r\nNotify=0\r\nAutoView=0\r\nClock=0\r\n")
        << QByteArray(
               "Startup=0\r\nHostName=0\r\nCableModem=0\r\nNotify=0\r\nAutoView=0\r\nClock=0\r\n")
        << false << false << 0;
    QTest::newRow("clock 1, host name")
        << QByteArray(
               "Startup=0\r\nHostName=1\r\nCableModem=1\r\nNotify=0\r\nAutoView=1\r\nClock=1\r\n")
        << QByteArray(
               "Startup=0\r\nHostName=1\r\nCableModem=1\r\nNotify=0\r\nAutoView=1\r\nClock=1\r\n")
        << true << true << 0;
    QTest::newRow("clock 2")
        << QByteArray(
               "Startup=0\r\nHostName=0\r\nCableModem=0\r\nNotify=1\r\nAutoView=0\r\nClock=2\r\n")
        << QByteArray(
               "Startup=0\r\nHostName=0\r\nCableModem=0\r\nNotify=1\r\nAutoView=0\r\nClock=2\r\n")
        << false << true << 1;
    // Bare "0" lines and a HostName value other than 1 give the all-0 defaults; only 1 turns the
    // host-name option on.
    QTest::newRow("host name other than 1")
        << QByteArray("0\r\nHostName=yes\r\n0\r\n0\r\n0\r\n0\r\n")
        << QByteArray(
               "Startup=0\r\nHostName=0\r\nCableModem=0\r\nNotify=0\r\nAutoView=0\r\nClock=0\r\n")
        << false << false << 0;
    // Only two LF-ended lines and stray trailing bytes: the expected result sets Startup and
    // HostName from the two lines, and everything that is missing stays 0.
    QTest::newRow("junk, LF only, few lines")
        << (QByteArray("\x01\xfe=1\nHostName=1\n") + QByteArray("\xff\xff"))
        << QByteArray(
               "Startup=1\r\nHostName=1\r\nCableModem=0\r\nNotify=0\r\nAutoView=0\r\nClock=0\r\n")
        << true << false << 0;
    // A Clock value outside 0..2 selects neither the Hourly nor the Once a Day item: Combo3 stays
    // at -1 and disabled, Option10 stays on, and shutdown writes Clock=0.
    QTest::newRow("clock junk leaves the defaults")
        << QByteArray("0\r\n0\r\n0\r\n0\r\n0\r\nClock=9\r\n")
        << QByteArray(
               "Startup=0\r\nHostName=0\r\nCableModem=0\r\nNotify=0\r\nAutoView=0\r\nClock=0\r\n")
        << false << false << -1;
    // A 2 for a check box gives a partly checked box, and check() writes it back as 2, so it keeps
    // its state across a load and a shutdown.
    QTest::newRow("grey check boxes survive")
        << QByteArray(
               "Startup=0\r\nHostName=0\r\nCableModem=2\r\nNotify=0\r\nAutoView=2\r\nClock=0\r\n")
        << QByteArray(
               "Startup=0\r\nHostName=0\r\nCableModem=2\r\nNotify=0\r\nAutoView=2\r\nClock=0\r\n")
        << false << false << 0;
}

// Option3/Option4 and Option9/Option10 are each checked as exact opposites. Combo3 is enabled only
// when Option9 is checked.
void Form1Test::settingsLinesSetTheControls() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, written);
    QFETCH(bool, hostName);
    QFETCH(bool, synchronize);
    QFETCH(int, comboIndex);
    Harness h;
    h.fx.writeSettings(file);
    h.form().formLoad();
    QCOMPARE(h.c<QRadioButton>("Option3")->isChecked(), hostName);
    QCOMPARE(h.c<QRadioButton>("Option4")->isChecked(), !hostName);
    QCOMPARE(h.c<QRadioButton>("Option9")->isChecked(), synchronize);
    QCOMPARE(h.c<QRadioButton>("Option10")->isChecked(), !synchronize);
    QCOMPARE(h.c<QComboBox>("Combo3")->isEnabled(), synchronize);
    QCOMPARE(h.c<QComboBox>("Combo3")->currentIndex(), comboIndex);
    h.form().shutdownProgram();
    QCOMPARE(h.fx.readSettings(), written);
}

// Notify=1 at load runs address detection once and passes AutoView's 1 to the Auto View hook.
// Clock=1 checks Option9, but Label29 is still empty, so no synchronisation is asked for.
void Form1Test::notifyAtStartRunsTheAddressCheckOnce() {
    Harness h;
    h.fx.writeSettings("Startup=0\r\nHostName=0\r\nCableModem=0\r\nNotify=1\r\nAutoView=1\r\n"
                       "Clock=1\r\n");
    h.form().formLoad();
    QCOMPARE(h.calls.detectAddress, 1);
    QCOMPARE(h.calls.autoView, std::vector<int>{1});
    // Option9_Click ran, but no address is shown yet: no synchronisation.
    QCOMPARE(h.calls.syncClock, 0);
    QCOMPARE(h.check("Check2"), 1);
    QCOMPARE(h.check("Check3"), 1);
    // Clearing "Notify" clears "Auto View" too, and its handler passes the value on.
    QTest::mouseClick(h.c<QCheckBox>("Check3"), Qt::LeftButton);
    QCOMPARE(h.check("Check2"), 0);
    QCOMPARE(h.calls.autoView, (std::vector<int>{1, 0}));
    // Clearing Notify passes 0 on for Auto View but does not run address detection again.
    QCOMPARE(h.calls.detectAddress, 1);
}

// With no rows in Main, Activate is disabled and the focus goes to "Manage". With one row,
// Activate is enabled and has the focus.
void Form1Test::activateDisabledForAnEmptyCatalogue() {
    Harness empty(false);
    empty.form().formLoad();
    QVERIFY(!empty.c<QPushButton>("Command4")->isEnabled());
    QCOMPARE(empty.form().focusWidget(), empty.c<QWidget>("Command1")); // "Manage" to add files
    Harness one;
    one.form().formLoad();
    QVERIFY(one.c<QPushButton>("Command4")->isEnabled());
    QCOMPARE(one.form().focusWidget(), one.c<QWidget>("Command4"));
}

void Form1Test::markedLinksLoadedInTableOrder() {
    Harness h;
    auto& infos = h.fx.catalogue->table("FileInfos");
    // The MyLink values of FileInfos become markedLinks in the order their rows are stored.
    infos.push_back({{"LinkID", 1}, {"MyLink", "http://MY_COMPUTER:80/a"}});
    infos.push_back({{"LinkID", 2}, {"MyLink", "ftp://MY_COMPUTER:21/"}});
    h.form().formLoad();
    QCOMPARE(h.form().state().markedLinks,
             (std::vector<std::string>{"http://MY_COMPUTER:80/a", "ftp://MY_COMPUTER:21/"}));
    // The stand-in catalogue answers the cycle's statements: keys sort as numbers.
    auto& main = h.fx.catalogue->table("Main");
    // Together with the row for FileID 1, the table holds 1, 10, 9, 100. "order by FileID" has to
    // give 1, 9, 10, 100; a text sort would give 1, 10, 100, 9 and fail is_sorted.
    for (int id : {10, 9, 100})
        main.push_back({{"FileID", id}, {"FileName", "f" + std::to_string(id)}});
    auto set = h.fx.catalogue->openRecordset("Select * from Main order by FileID",
                                             dao::RecordsetType::Snapshot);
    QVERIFY(set.ok());
    std::vector<std::int64_t> order;
    // The loop stops on eof(); the result of moveNext is thrown away on purpose, and the size
    // check below makes sure no row was skipped.
    for (auto& rs = *set.value(); !rs.eof(); (void)rs.moveNext())
        order.push_back(rs.field("FileID").value().number());
    QCOMPARE(order.size(), main.size());
    QVERIFY(std::is_sorted(order.begin(), order.end()));
}

void Form1Test::everyWayOutSavesHandsOverAndStartsTheCompactorOnce_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("Close") << "Command2";
    QTest::newRow("File > Exit") << "mnuFileExit";
    // "closebox" is sent as a plain close() on the form, the same path as the window's close box.
    QTest::newRow("close box") << "closebox";
}

void Form1Test::everyWayOutSavesHandsOverAndStartsTheCompactorOnce() {
    QFETCH(QString, way);
    Harness h;
    // A stand-in compactor that records each start.
    const QString record = h.fx.root.filePath(QStringLiteral("compactor.log"));
    const QString script = h.fx.root.filePath(QStringLiteral("vtenc"));
    {
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The script adds one "started" line to compactor.log each time it runs, so the number of
        // lines counts the starts. Owner read, write and execute let it be started directly.
        f.write(QStringLiteral("#!/bin/sh\necho started >> '%1'\n").arg(record).toUtf8());
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner);
    }
    h.fx.compactorPath = script;
    h.form().formLoad();
    h.form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&h.form()));
    // Check5 is turned on so the saved file (CableModem=1) proves that shutdown wrote the window's
    // values and not the defaults.
    QTest::mouseClick(h.c<QCheckBox>("Check5"), Qt::LeftButton);

    if (way == QStringLiteral("Command2"))
        QTest::mouseClick(h.c<QPushButton>("Command2"), Qt::LeftButton);
    else if (way == QStringLiteral("mnuFileExit"))
        h.form().findChild<QAction*>(QStringLiteral("mnuFileExit"))->trigger();
    else
        h.form().close();
    // A later way out (the loop ending, a signal) does nothing more.
    h.form().shutdownProgram();
    h.form().close();

    QVERIFY(!h.form().isVisible());
    QCOMPARE(h.fx.readSettings(), QByteArray("Startup=0\r\nHostName=0\r\nCableModem=1\r\n"
                                             "Notify=0\r\nAutoView=0\r\nClock=0\r\n"));
    // vt.tem holds the start folder followed by CRLF, in the local 8-bit encoding.
    QCOMPARE(readAll(h.fx.folders.windowsFolder + QStringLiteral("/vt.tem")),
             (h.fx.folders.startFolder + QStringLiteral("\r\n")).toLocal8Bit());
    QVERIFY(h.fx.catalogue->closed);
    QCOMPARE(h.calls.unload, 1);
    QCOMPARE(h.fx.endCount, 1);
    // The compactor runs on its own, so QTRY waits for its line. The 200 ms wait and the check
    // after it make sure no second start follows.
    QTRY_COMPARE(readAll(record), QByteArray("started\n"));
    QTest::qWait(200);
    QCOMPARE(readAll(record), QByteArray("started\n"));
}

// With Startup=1, formLoad shows the window minimised and calls the activation hook once. The
// default Harness has no settings file, so it stays hidden and is never activated.
void Form1Test::activateAtStartupShowsTheWindowMinimized() {
    Harness h;
    h.fx.writeSettings("Startup=1\r\nHostName=0\r\nCableModem=0\r\nNotify=0\r\nAutoView=0\r\n"
                       "Clock=0\r\n");
    h.form().formLoad();
    QVERIFY(h.form().isVisible());
    QVERIFY(h.form().isMinimized());
    QCOMPARE(h.calls.activate, 1);

    Harness off;
    off.form().formLoad();
    QVERIFY(!off.form().isVisible());
    QCOMPARE(off.calls.activate, 0);
}

// A plain Fixture keeps the real hooks, so the activation really runs: even with the dialer not
// connected, the form is active and Command4 reads "Deactivate".
void Form1Test::activateAtStartupMakesTheProgramActive() {
    // The real wiring: the activation handler of the publishing cycle runs without a click.
    testing::Fixture fx;
    fx.catalogue->table("Main").push_back({{"FileID", 1}, {"FileName", "a.html"}});
    fx.dialer->isConnected = false;
    fx.writeSettings("Startup=1\r\nHostName=0\r\nCableModem=0\r\nNotify=0\r\nAutoView=0\r\n"
                     "Clock=0\r\n");
    Form1& form = fx.form();
    form.formLoad();
    QVERIFY(form.isMinimized());
    QVERIFY(form.isActive());
    QCOMPARE(form.control<QPushButton>("Command4")->text(), QStringLiteral("Deactivate"));
    form.shutdownProgram();
}

// The caption depends on visibility, window state and isOnline. Before show it is "Vantora"; shown
// and offline it is " Vantora - Offline"; online it is " Vantora - Active [ip]"; minimised and
// online it is only " ip"; minimised and offline it is " VT - Offline".
void Form1Test::captionFollowsWindowStateAndOnline() {
    Harness h;
    h.form().formLoad();
    QCOMPARE(h.form().windowTitle(), QStringLiteral("Vantora"));
    h.form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&h.form()));
    QCOMPARE(h.form().windowTitle(), QStringLiteral(" Vantora - Offline"));
    h.form().state().isOnline = true;
    h.form().state().currentIP = QStringLiteral("192.0.2.10");
    h.form().updateTitle();
    QCOMPARE(h.form().windowTitle(), QStringLiteral(" Vantora - Active [192.0.2.10]"));
    h.form().showMinimized();
    // Minimising and restoring change the state through window events, so QTRY waits for the
    // caption to follow.
    QTRY_COMPARE(h.form().windowTitle(), QStringLiteral(" 192.0.2.10"));
    h.form().state().isOnline = false;
    h.form().updateTitle();
    QCOMPARE(h.form().windowTitle(), QStringLiteral(" VT - Offline"));
    h.form().showNormal();
    QTRY_COMPARE(h.form().windowTitle(), QStringLiteral(" Vantora - Offline"));
}

void Form1Test::optionHandlers() {
    Harness h;
    h.form().formLoad();
    // Choosing the address form marks every page out of date.
    h.form().state().pageCurrent = {{1, true}, {7, true}};
    QTest::mouseClick(h.c<QRadioButton>("Option3"), Qt::LeftButton);
    QCOMPARE(h.form().state().pageCurrent, (std::map<std::int64_t, bool>{{1, false}, {7, false}}));
    h.form().state().pageCurrent[7] = true;
    QTest::mouseClick(h.c<QRadioButton>("Option4"), Qt::LeftButton);
    QVERIFY(!h.form().state().pageCurrent[7]);
    // "Synchronize my clock " synchronises at once only while an address is shown.
    QTest::mouseClick(h.c<QRadioButton>("Option9"), Qt::LeftButton);
    QVERIFY(h.c<QComboBox>("Combo3")->isEnabled());
    QCOMPARE(h.calls.syncClock, 0);
    QTest::mouseClick(h.c<QRadioButton>("Option10"), Qt::LeftButton);
    QVERIFY(!h.c<QComboBox>("Combo3")->isEnabled());
    // Label29 shows the current address; once it is not empty, choosing Option9 synchronises at
    // once.
    h.c<QLabel>("Label29")->setText(QStringLiteral("192.0.2.10"));
    QTest::mouseClick(h.c<QRadioButton>("Option9"), Qt::LeftButton);
    QCOMPARE(h.calls.syncClock, 1);
    // "Manage" fills the file list; reading "Minimize" it minimises the window instead.
    h.form().show();
    QTest::mouseClick(h.c<QPushButton>("Command1"), Qt::LeftButton);
    QCOMPARE(h.calls.refreshFileList, 1);
    // Command1's action is chosen by its caption: "Minimize" minimises the window and does not
    // fill the file list.
    h.c<QPushButton>("Command1")->setText(QStringLiteral("Minimize"));
    QTest::mouseClick(h.c<QPushButton>("Command1"), Qt::LeftButton);
    QTRY_VERIFY(h.form().isMinimized());
    QCOMPARE(h.calls.refreshFileList, 1);
}

void Form1Test::listIconsAndCounters() {
    Harness h;
    h.form().formLoad();
    h.form().show();
    auto visible = [&h](const char* n) { return h.c<QWidget>(n)->isVisible(); };
    // At first both lists are hidden, the open icons (Image4, Image6) show and the close icons
    // (Image3, Image5) are hidden.
    QVERIFY(!visible("List1_0") && !visible("List1_1"));
    QVERIFY(visible("Image4") && visible("Image6") && !visible("Image3") && !visible("Image5"));

    QTest::mouseClick(h.c<QToolButton>("Image4"), Qt::LeftButton);
    QVERIFY(visible("List1_0") && visible("Image3") && !visible("Image4"));
    // Opening one list hides the other list's counter label, its count and its icons; closing the
    // list shows them again.
    for (const char* n : {"Label27", "Label34", "Image5", "Image6"})
        QVERIFY2(!visible(n), n);
    QTest::mouseClick(h.c<QToolButton>("Image3"), Qt::LeftButton);
    QVERIFY(!visible("List1_0") && !visible("Image3") && visible("Image4"));
    for (const char* n : {"Label27", "Label34", "Image5", "Image6"})
        QVERIFY2(visible(n), n);

    QTest::mouseClick(h.c<QToolButton>("Image6"), Qt::LeftButton);
    QVERIFY(visible("List1_1") && visible("Image5") && !visible("Image6"));
    for (const char* n : {"Label26", "Label33", "Image3", "Image4"})
        QVERIFY2(!visible(n), n);
    QTest::mouseClick(h.c<QToolButton>("Image5"), Qt::LeftButton);
    QVERIFY(!visible("List1_1") && visible("Image6"));
    for (const char* n : {"Label26", "Label33", "Image3", "Image4"})
        QVERIFY2(visible(n), n);

    // A counter's click clears its list only while the count is empty.
    auto* list0 = h.c<QListWidget>("List1_0");
    list0->addItem(QStringLiteral("http://example.test/a.html"));
    h.c<QLabel>("Label33")->setText(QStringLiteral("1"));
    // The click keeps the list while Label33 shows "1" and clears it once the label is empty.
    QTest::mouseClick(h.c<QLabel>("Label33"), Qt::LeftButton);
    QCOMPARE(list0->count(), 1);
    h.c<QLabel>("Label33")->clear();
    QTest::mouseClick(h.c<QLabel>("Label33"), Qt::LeftButton);
    QCOMPARE(list0->count(), 0);
    auto* list1 = h.c<QListWidget>("List1_1");
    list1->addItem(QStringLiteral("x"));
    // Label34 with the focus treats Space like a click, and List1_1 is emptied.
    h.c<QLabel>("Label34")->setFocus();
    QTest::keyClick(h.c<QLabel>("Label34"), Qt::Key_Space);
    QCOMPARE(list1->count(), 0);
}

void Form1Test::clockDisplayAndSettingsPanel() {
    Harness h;
    h.form().formLoad();
    h.form().show();
    // With gmtDate empty, a tick hides the GMT caption and leaves Label44 empty. Label38 shows
    // today's local long date and Label39 an eight-character time.
    h.form().timer2Timer();
    QVERIFY(!h.c<QLabel>("Label43")->isVisible());
    QVERIFY(h.c<QLabel>("Label44")->text().isEmpty());
    QCOMPARE(h.c<QLabel>("Label38")->text(), status::longDate(QDate::currentDate()));
    QCOMPARE(h.c<QLabel>("Label39")->text().size(), 8);

    // A gmtDate of "2026-12-07" is shown in Label44 as "Monday, 07 December 2026", and Label45
    // gets an eight-character time.
    h.form().state().gmtDate = QStringLiteral("2026-12-07");
    h.form().timer2Timer();
    QVERIFY(h.c<QLabel>("Label43")->isVisible());
    QCOMPARE(h.c<QLabel>("Label44")->text(), QStringLiteral("Monday, 07 December 2026"));
    QCOMPARE(h.c<QLabel>("Label45")->text().size(), 8);

    // The clock icon opens the settings panel; "Synchronize Now" needs a shown address.
    QTest::mouseClick(h.c<QToolButton>("Image2"), Qt::LeftButton);
    QVERIFY(h.c<QGroupBox>("Frame8")->isVisible());
    QVERIFY(!h.c<QPushButton>("Command8")->isEnabled());
    // "OK" (Command6) hides the panel again. "Synchronize Now" is enabled when the panel is opened
    // only if Label29 is not empty at that moment.
    QTest::mouseClick(h.c<QPushButton>("Command6"), Qt::LeftButton);
    QVERIFY(!h.c<QGroupBox>("Frame8")->isVisible());
    h.c<QLabel>("Label29")->setText(QStringLiteral("192.0.2.10"));
    QTest::mouseClick(h.c<QToolButton>("Image2"), Qt::LeftButton);
    QVERIFY(h.c<QPushButton>("Command8")->isEnabled());
    QTest::mouseClick(h.c<QPushButton>("Command8"), Qt::LeftButton);
    QCOMPARE(h.calls.syncClock, 1);
}

void Form1Test::browserStartsOnceThenIsBroughtForward() {
    Harness h;
    // The .html entry names a class, and that class's open command holds the program and a quoted
    // %1. %SystemRoot% becomes windowsFolder, and the quoted %1 becomes kMakerAddress as one
    // argument without its quotes.
    h.fx.registry->values[QStringLiteral(".html")] = QStringLiteral("htmlfile");
    h.fx.registry->values[QStringLiteral("htmlfile\\shell\\open\\command")] =
        QStringLiteral("%SystemRoot%/browser --new \"%1\"");
    h.form().formLoad();
    QTest::mouseClick(h.c<QLabel>("Label40"), Qt::LeftButton);
    QCOMPARE(h.fx.tasks->starts.size(), std::size_t(1));
    QCOMPARE(h.fx.tasks->starts[0].program, h.fx.folders.windowsFolder + "/browser");
    QCOMPARE(h.fx.tasks->starts[0].arguments,
             (QStringList{"--new", QString::fromLatin1(kMakerAddress)}));
    // 1001 is the task id that fx.tasks returned for the first start; the form keeps it to find
    // that browser again.
    QCOMPARE(h.form().state().browserTask, 1001.0);
    // While that browser runs, a second click brings it forward.
    QTest::mouseClick(h.c<QLabel>("Label40"), Qt::LeftButton);
    QCOMPARE(h.fx.tasks->starts.size(), std::size_t(1));
    QCOMPARE(h.fx.tasks->activated, std::vector<double>{1001.0});
    // Once it has ended, the next click starts another.
    h.fx.tasks->running[1001] = false;
    QTest::mouseClick(h.c<QLabel>("Label40"), Qt::LeftButton);
    QCOMPARE(h.fx.tasks->starts.size(), std::size_t(2));
    QCOMPARE(h.form().state().browserTask, 1002.0);
}

void Form1Test::listClickOpensOnlyWebAddresses() {
    Harness h;
    h.fx.registry->values[QStringLiteral(".html")] = QStringLiteral("b.desktop");
    h.fx.registry->values[QStringLiteral("b.desktop\\shell\\open\\command")] =
        QStringLiteral("browser %1");
    h.form().formLoad();
    h.form().show();
    QTest::mouseClick(h.c<QToolButton>("Image4"), Qt::LeftButton);
    auto* list = h.c<QListWidget>("List1_0");
    list->addItems(
        {QStringLiteral("ftp://example.test/x"), QStringLiteral("http://example.test/")});
    // Sets the current row and then clicks the centre of that item through the viewport, the way a
    // user would.
    auto clickRow = [&](int row) {
        list->setCurrentRow(row);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(row)).center());
    };
    clickRow(0);
    // The ftp row starts nothing; only the http row opens the browser, with the address as the
    // only argument of "browser %1".
    QCOMPARE(h.fx.tasks->starts.size(), std::size_t(0));
    clickRow(1);
    QCOMPARE(h.fx.tasks->starts.size(), std::size_t(1));
    QCOMPARE(h.fx.tasks->starts[0].program, QStringLiteral("browser"));
    QCOMPARE(h.fx.tasks->starts[0].arguments, QStringList{"http://example.test/"});
}

void Form1Test::framesShareOnePlace() {
    Harness h;
    auto* frame9 = new QWidget;
    frame9->setObjectName(QStringLiteral("Frame9"));
    auto* box = new QLineEdit(frame9);
    auto* button = new QPushButton(QStringLiteral("Close"), frame9);
    auto* layout = new QVBoxLayout(frame9);
    layout->addWidget(box);
    layout->addWidget(button);
    // addFrame puts Frame9 in the place Frame5 takes; showFrame shows the named frame, hides the
    // other one, and gives them the same geometry.
    h.form().addFrame(frame9);
    h.form().show();
    QVERIFY(h.c<QWidget>("Frame5")->isVisible());
    QVERIFY(!frame9->isVisible());
    h.c<QWidget>("Command1")->setFocus();
    h.form().showFrame("Frame9");
    QVERIFY(frame9->isVisible());
    QVERIFY(!h.c<QWidget>("Frame5")->isVisible());
    QCOMPARE(frame9->geometry(), h.c<QWidget>("Frame5")->geometry());
    // The shown frame's first control takes the keyboard focus from the button that showed it.
    QCOMPARE(h.form().focusWidget(), box);
    // Leaving a frame whose control has the focus gives it to "Manage", not to a stray control.
    button->setFocus();
    h.form().showFrame("Frame5");
    QVERIFY(!frame9->isVisible());
    QVERIFY(h.c<QWidget>("Frame5")->isVisible());
    QCOMPARE(h.form().focusWidget(), h.c<QWidget>("Command1"));
    // Frames cover the panel beneath them; with every frame hidden (as deactivation leaves the
    // window) that panel shows instead of an empty hole.
    QWidget* idle = h.c<QWidget>("IdleView");
    QWidget* frame5 = h.c<QWidget>("Frame5");
    // The centre of IdleView, in form coordinates, is the point checked: whichever widget is found
    // there shows which panel is on top.
    const QPoint centre = idle->mapTo(&h.form(), idle->rect().center());
    auto at = [&] { return h.form().childAt(centre); };
    QVERIFY(at() == frame5 || frame5->isAncestorOf(at()));
    frame5->hide();
    QVERIFY(at() == idle || idle->isAncestorOf(at()));
    // IdleText has to say something when the idle panel is the one showing.
    QVERIFY(!h.c<QLabel>("IdleText")->text().isEmpty());
    h.form().showFrame("Frame9");
    QVERIFY(at() == frame9 || frame9->isAncestorOf(at()));
}

// vantora.ini and vt.tem are written in place of a symbolic link at their name, never through it.
void Form1Test::ownFilesReplaceALinkAtTheirName() {
    // vantora.ini is replaced by a link to a file with content, and vt.tem is made a link to a
    // name that does not exist. After load and shutdown, the linked file keeps its content, the
    // missing name is still missing, and both names are plain files.
    Harness h;
    const QString victim = h.fx.root.filePath(QStringLiteral("victim"));
    {
        QFile f(victim);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("precious");
    }
    const QString ini = h.fx.folders.windowsFolder + QStringLiteral("/vantora.ini");
    const QString handOff = h.fx.folders.windowsFolder + QStringLiteral("/vt.tem");
    // QFile::link fails when a file already exists at the link's name, so the settings file is
    // removed first.
    QFile::remove(ini);
    QVERIFY(QFile::link(victim, ini));
    QVERIFY(QFile::link(h.fx.root.filePath(QStringLiteral("made-through-link")), handOff));
    h.form().formLoad();
    h.form().shutdownProgram();
    QCOMPARE(readAll(victim), QByteArray("precious"));
    QVERIFY(!QFileInfo::exists(h.fx.root.filePath(QStringLiteral("made-through-link"))));
    QVERIFY(!QFileInfo(ini).isSymLink());
    QVERIFY(!QFileInfo(handOff).isSymLink());
    QVERIFY(readAll(ini).startsWith("Startup="));
    QCOMPARE(readAll(handOff), (h.fx.folders.startFolder + QStringLiteral("\r\n")).toLocal8Bit());
}

// QTEST_MAIN creates the application object the widgets need; the .moc include builds the
// meta-object code for Form1Test, which is declared in this .cpp file.
QTEST_MAIN(Form1Test)
#include "form1_test.moc"
