// The desktop parts on a main window built on fakes (offscreen): the tray's menu and state,
// File > "Log", the "Desktop" settings panel with the autostart entry, the cycle watch's
// notifications, and the dialogs of the headless program.
#include "app/desktop/desktop.h"
#include "app/desktop/log_view.h"
#include "app/desktop/tray.h"
#include "app/testing.h"
#include "shell/settings_panel.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>

using namespace vt;

namespace {

struct Sent {
    QString summary, body;
};

class RecordingNotifier : public desktop::Notifier {
  public:
    std::vector<Sent>* sent;
    explicit RecordingNotifier(std::vector<Sent>* s) : sent(s) {}
    void send(const QString& summary, const QString& body) override {
        sent->push_back({summary, body});
    }
};

struct Harness {
    testing::Fixture fx;
    int activations = 0, syncs = 0;
    explicit Harness() {
        fx.catalogue->table("Main").push_back({{"FileID", 1}, {"FileName", "a.html"}});
        fx.wire = [this](Shell&, Parts& p) {
            p.activateClicked = [this] { ++activations; };
            p.syncClock = [this] { ++syncs; };
        };
    }
    Form1& form() { return fx.form(); }
    template <class T> T* c(const char* name) { return form().control<T>(name); }
};

void setSettings(const char* text) {
    conf::setCurrent(conf::Settings::parse(text));
}

} // namespace

class DesktopWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void init() { setSettings(""); }

    void trayMenuRunsTheWindowsOwnHandlers() {
        Harness h;
        h.form().formLoad();
        desktop::Tray tray(h.form());
        QStringList names;
        for (QAction* a : tray.menu()->actions())
            if (!a->isSeparator())
                names << a->objectName();
        QCOMPARE(names, QStringList({"trayShow", "trayActivate", "traySync", "trayClose"}));
        QCOMPARE(tray.action("trayActivate")->text(), QStringLiteral("&Activate"));
        QVERIFY(tray.action("trayActivate")->isEnabled());

        tray.action("trayActivate")->trigger();
        QCOMPARE(h.activations, 1);
        tray.action("traySync")->trigger();
        QCOMPARE(h.syncs, 1);

        // Disabled "Activate" (no files, or a cycle running): the tray's entry follows it.
        h.c<QPushButton>("Command4")->setEnabled(false);
        tray.refresh();
        QVERIFY(!tray.action("trayActivate")->isEnabled());
        tray.action("trayActivate")->trigger();
        QCOMPARE(h.activations, 1);

        h.form().hide();
        tray.action("trayShow")->trigger();
        QVERIFY(h.form().isVisible());
        QVERIFY(!h.form().isMinimized());

        tray.action("trayClose")->trigger();
        QCOMPARE(h.fx.endCount, 1);
    }

    void trayStateAndTooltipFollowTheWindow() {
        Harness h;
        h.form().formLoad();
        desktop::Tray tray(h.form());
        QCOMPARE(tray.state(), desktop::TrayState::Inactive);
        QVERIFY(!tray.icon()->icon().isNull());

        h.c<QPushButton>("Command4")->setText("Deactivate");
        h.form().state().isOnline = false;
        tray.refresh();
        QCOMPARE(tray.state(), desktop::TrayState::Offline);
        QCOMPARE(tray.action("trayActivate")->text(), QStringLiteral("&Deactivate"));

        h.form().state().isOnline = true;
        h.c<QLabel>("Label28")->setText("Active,  Online");
        h.c<QLabel>("Label29")->setText("192.0.2.10");
        h.c<QLabel>("Label32")->setText("12/13/2026  06:00");
        tray.refresh();
        QCOMPARE(tray.state(), desktop::TrayState::Online);
        QCOMPARE(
            tray.icon()->toolTip(),
            QStringLiteral(
                "Vantora\nActive, Online\nAddress: 192.0.2.10\nLast update: 12/13/2026 06:00"));
    }

    void minimizeStaysInTheTaskbarByDefault() {
        Harness h;
        h.form().formLoad();
        h.form().show();
        desktop::Tray tray(h.form());
        h.form().showMinimized();
        QTest::qWait(50);
        QVERIFY(h.form().isVisible());
    }

    void fileMenuLogShowsTheLastLines() {
        QTemporaryDir dir;
        QVERIFY(log::open({(dir.path() + "/vantora.log").toStdString()}));
        log::info("page.checked", {{"file", "a.html"}, {"current", "yes"}});
        log::warning(
            "upload.failed",
            {{"file", "a.html"}, {"password", "not-this"}, {"reason", "530 Login incorrect."}});

        Harness h;
        h.fx.wire = [](Shell&, Parts&) {};
        Parts parts;
        std::vector<Sent> sent;
        desktop::wire(h.form(), parts, std::make_unique<RecordingNotifier>(&sent));
        const QList<QAction*> entries = h.form().findChild<QMenu*>("mnuFile")->actions();
        QAction* logEntry = h.form().findChild<QAction*>("mnuFileLog");
        QVERIFY(logEntry && entries.contains(logEntry));
        QCOMPARE(logEntry->text(), QStringLiteral("&Log"));
        QCOMPARE(entries.last()->objectName(), QStringLiteral("mnuFileExit"));
        logEntry->trigger();
        auto* view = h.form().findChild<desktop::LogView*>("logView");
        QVERIFY(view && view->isVisible());
        const QString text = view->text();
        QVERIFY(text.contains("info page.checked file=a.html current=yes"));
        QVERIFY(text.contains(
            "warning upload.failed file=a.html password=(hidden) reason=\"530 Login incorrect.\""));
        QVERIFY(!text.contains("not-this"));
        log::info("file.uploaded", {{"file", "b.txt"}});
        logEntry->trigger(); // a second "Log" shows the same window with fresh lines
        QCOMPARE(h.form().findChildren<desktop::LogView*>().size(), 1);
        QVERIFY(view->text().contains("file.uploaded file=b.txt"));
        view->close();
        log::close();
    }

    void settingsPanelLoadsStoresAndWritesTheAutostartEntry() {
        QTemporaryDir dir;
        qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
        Harness h;
        h.fx.wire = [](Shell&, Parts&) {};
        Parts parts;
        std::vector<Sent> sent;
        desktop::wire(h.form(), parts, std::make_unique<RecordingNotifier>(&sent));
        QCOMPARE(parts.settingsPanels.size(), std::size_t(1));
        std::unique_ptr<SettingsPanel> panel(parts.settingsPanels[0](nullptr));
        QCOMPARE(panel->title(), QStringLiteral("Desktop"));
        conf::Settings settings =
            conf::Settings::parse("[desktop]\nnotifyRepublished=false\n[x]\ny=1\n");
        panel->load(settings);
        auto box = [&](const char* name) { return panel->findChild<QCheckBox*>(name); };
        QVERIFY(!box("minimizeToTray")->isChecked());
        QVERIFY(!box("notifyRepublished")->isChecked());
        QVERIFY(box("notifyLocationChanged")->isChecked());
        for (QCheckBox* b : panel->findChildren<QCheckBox*>())
            QVERIFY(!b->text().isEmpty());

        const QString entry = dir.path() + "/autostart/vantora.desktop";
        box("startWithSession")->setChecked(true);
        box("minimizeToTray")->setChecked(true);
        panel->store(settings);
        QCOMPARE(settings.get("desktop", "startWithSession"), std::string("true"));
        QCOMPARE(settings.get("desktop", "minimizeToTray"), std::string("true"));
        QCOMPARE(settings.get("x", "y"), std::string("1"));
        QVERIFY(QFile::exists(entry));
        box("startWithSession")->setChecked(false);
        panel->store(settings);
        QVERIFY(!QFile::exists(entry));
        qunsetenv("XDG_CONFIG_HOME");
    }

    void cycleWatchNotifiesWhatTheCycleDid_data() {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QStringList>("events"); // "|" ends a cycle
        QTest::addColumn<QStringList>("summaries");
        QTest::newRow("address changed, pages republished")
            << ""
            << QStringList{"address.changed 198.51.100.7", "page.republished a.html",
                           "page.republished b.html", "|"}
            << QStringList{"Address changed to 198.51.100.7|Republished for the new address: "
                           "a.html, b.html"};
        QTest::newRow("a retry republishes without a change")
            << "" << QStringList{"page.republished a.html", "|"} << QStringList{};
        QTest::newRow("a change with nothing republished")
            << "" << QStringList{"address.changed 198.51.100.7", "|"} << QStringList{};
        QTest::newRow("switched off")
            << "[desktop]\nnotifyRepublished=false\n"
            << QStringList{"address.changed 198.51.100.7", "page.republished a.html", "|"}
            << QStringList{};
        QTest::newRow("three failing cycles notify once")
            << "" << QStringList{"upload.failed a.html", "|", "page.not_republished a.html", "|",
                                 "upload.failed b.txt",  "|", "upload.failed b.txt",         "|"}
            << QStringList{"Uploads are failing|Uploads failed in 3 cycles in a row. Last: b.txt: "
                           "530 Login incorrect."};
        QTest::newRow("a success between failures")
            << "" << QStringList{"upload.failed a.html", "|", "upload.failed a.html", "|",
                                 "file.uploaded a.html", "|", "upload.failed a.html", "|"}
            << QStringList{};
        QTest::newRow("failures switched off")
            << "[desktop]\nnotifyUploadFailures=off\n"
            << QStringList{"upload.failed a.html", "|", "upload.failed a.html", "|",
                           "upload.failed a.html", "|"}
            << QStringList{};
    }

    void cycleWatchNotifiesWhatTheCycleDid() {
        QFETCH(QString, settings);
        QFETCH(QStringList, events);
        QFETCH(QStringList, summaries);
        setSettings(qPrintable(settings));
        Harness h;
        h.fx.wire = [](Shell&, Parts&) {};
        h.form().formLoad();
        Parts parts;
        std::vector<Sent> sent;
        desktop::wire(h.form(), parts, std::make_unique<RecordingNotifier>(&sent));
        auto* timer1 = h.form().findChild<QTimer*>("Timer1");
        QVERIFY(timer1);
        for (const QString& e : events) {
            if (e == "|") {
                // One tick of Timer1: the cycle (none wired here) and then the watch.
                QSignalSpy ticked(timer1, &QTimer::timeout);
                timer1->setSingleShot(true);
                timer1->start(1);
                QVERIFY(ticked.wait(2000));
                continue;
            }
            const QStringList w = e.split(' ');
            const std::string name = w[0].toStdString(), value = w[1].toStdString();
            if (name == "address.changed")
                log::notice(name, {{"address", value}, {"previous", "192.0.2.10"}});
            else
                log::write(log::Level::Info, name,
                           {{"file", value}, {"reason", "530 Login incorrect."}});
        }
        QStringList got;
        for (const Sent& s : sent)
            got << s.summary + "|" + s.body;
        QCOMPARE(got, summaries);
    }

    void aTickDuringARunningCycleEndsNothing() {
        Harness h;
        h.fx.wire = [](Shell&, Parts&) {};
        h.form().formLoad();
        Parts parts;
        std::vector<Sent> sent;
        desktop::CycleWatch& watch =
            desktop::wire(h.form(), parts, std::make_unique<RecordingNotifier>(&sent));
        log::notice("address.changed", {{"address", "198.51.100.7"}});
        log::notice("page.republished", {{"file", "a.html"}});
        // The cycle disables "Activate" while it runs; a tick meanwhile is not the cycle's end.
        h.c<QPushButton>("Command4")->setEnabled(false);
        auto* timer1 = h.form().findChild<QTimer*>("Timer1");
        QSignalSpy ticked(timer1, &QTimer::timeout);
        timer1->setSingleShot(true);
        timer1->start(1);
        QVERIFY(ticked.wait(2000));
        QVERIFY(sent.empty());
        h.c<QPushButton>("Command4")->setEnabled(true);
        watch.cycleEnded();
        QCOMPARE(sent.size(), std::size_t(1));
    }

    void locationChangedFollowsItsSetting() {
        std::vector<Sent> sent;
        RecordingNotifier notifier(&sent);
        desktop::CycleWatch watch(notifier);
        watch.locationChanged("http://www.example.test/news.txt", "/home/u/news.txt");
        QCOMPARE(sent.size(), std::size_t(1));
        QCOMPARE(sent[0].summary, QStringLiteral("Location changed"));
        QCOMPARE(sent[0].body,
                 QStringLiteral(
                     "http://www.example.test/news.txt changed; its new copy is /home/u/news.txt"));
        // A user name and password in the address never reach the desktop.
        watch.locationChanged("http://me:s3cret@www.example.test/news.txt", "/home/u/news.txt");
        QCOMPARE(sent.back().body, sent[0].body);
        sent.pop_back();
        setSettings("[desktop]\nnotifyLocationChanged=no\n");
        watch.locationChanged("http://www.example.test/news.txt", "/home/u/news.txt");
        QCOMPARE(sent.size(), std::size_t(1));
    }

    void headlessDialogsLogAndAnswerSafely() {
        std::vector<std::string> lines;
        log::setSink([&](log::Level, const std::string& line) { lines.push_back(line); });
        desktop::LoggedDialogs d;
        QVERIFY(!d.chooseFile({"Add File", "All Files (*.*)|*.*", "/tmp", "", false, true}));
        QVERIFY(!d.inputBox("Address of the remote file:", "Vantora", "http://"));
        QVERIFY(!d.askYesNo("Delete the file?", "Vantora"));
        d.message("The saved links could not be read.", "Vantora");
        log::setSink({});
        QCOMPARE(lines.size(), std::size_t(4));
        QVERIFY(QString::fromStdString(lines[0]).contains(
            "headless.file_dialog title=\"Add File\" answer=cancel"));
        QVERIFY(QString::fromStdString(lines[2]).contains(
            "headless.question title=Vantora text=\"Delete the file?\" answer=no"));
        QVERIFY(QString::fromStdString(lines[3]).contains("headless.message"));
    }
};

QTEST_MAIN(DesktopWindowTest)
#include "window_test.moc"
