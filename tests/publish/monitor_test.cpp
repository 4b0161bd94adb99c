// The change monitor's passes on a stand-in main window: baselines, unchanged files, changed
// files, failed fetches and uploads, rows added and removed, and the notification call.
#include "sync/monitor/monitor.h"

#include "fake_shell.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace vt;

namespace {

// One recorded notification: the long timestamp, the remote address and the local copy's path, in
// the order notify receives them.
struct Note {
    QString when, webSite, localPath;
};

// Gives the fake main window an address and host, and sets Command4 to Deactivate, which the
// early-return test shows is the active state. Remote reads go to the fake shell, while uploads
// and notifications are recorded instead of performed.
struct World {
    World() {
        shell.st.currentIP = "192.0.2.10";
        shell.st.currentHost = "homepc.example.test";
        shell.control<QPushButton>("Command4")->setText("Deactivate");
        sync::MonitorServices services;
        // Forwards each remote read to the fake shell, which in these tests answers from the paths
        // stored in shell.web.
        services.readRemote = [this](const std::string& h, const std::string& p, std::string& t) {
            return shell.readRemote(h, p, t);
        };
        // Each upload attempt records its row id whether or not it fails, so uploads counts
        // attempts; failUploads makes the attempt return an error status.
        services.updatePage1 = [this](std::int64_t id, int number) -> Status {
            uploads.push_back(id);
            (void)number;
            if (failUploads)
                return fail("553 Could not create file.");
            return okStatus();
        };
        services.notify = [this](const QString& when, const QString& site, const QString& path) {
            notes.push_back({when, site, path});
        };
        // The service lambdas capture this, so a World has to stay where it was built for as long
        // as the monitor runs.
        monitor = std::make_unique<sync::Monitor>(shell, services);
    }
    QString path(const QString& name) { return dir.path() + "/" + name; }
    void write(const QString& name, const QByteArray& bytes) {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray read(const QString& name) {
        QFile f(path(name));
        // A missing or unreadable file reads as a marker text, so a comparison against expected
        // contents fails visibly.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Adds an upload row (WithLinks 1) whose local file holds text unique to its name, and returns
    // the row id that the upload hook records.
    std::int64_t addUpload(const QString& name) {
        write(name, "first " + name.toUtf8());
        return shell.db.addMain({{"FileName", name.toStdString()},
                                 {"WithLinks", 1},
                                 {"FilePart", path(name).toStdString()},
                                 {"WebSite", "http://www.example.test/" + name.toStdString()}});
    }
    // Adds a download row (WithLinks 2) whose remote copy is served at /remote/ plus the name; no
    // local file is written, so one appears only when the monitor saves it.
    std::int64_t addDownload(const QString& name, const std::string& served) {
        shell.web["/remote/" + name.toStdString()] = served;
        return shell.db.addMain(
            {{"FileName", name.toStdString()},
             {"WithLinks", 2},
             {"FilePart", path(name).toStdString()},
             {"WebSite", "http://files.example.test/remote/" + name.toStdString()}});
    }

    QTemporaryDir dir;
    fake::Shell shell;
    std::unique_ptr<sync::Monitor> monitor;
    std::vector<std::int64_t> uploads;
    std::vector<Note> notes;
    bool failUploads = false;
};

} // namespace

class MonitorTest : public QObject {
    Q_OBJECT

  private slots:
    // On the first pass every upload row is sent and every fetched download is saved, but nothing
    // is announced; afterwards firstPass is off, the counters, lists and stamp are filled, timer1
    // runs and Command4 is enabled.
    void firstPassTakesEverythingWithoutNotifying() {
        World w;
        // Check3 is the Notify box; it is on here, which shows that the baseline stays quiet even
        // when notifying.
        w.shell.check("Check3", true);
        const auto up = w.addUpload("up.txt");
        w.addDownload("down.bin", std::string("\x00\x01\r\n", 4));
        w.monitor->checkTextFiles();
        QCOMPARE(w.uploads, std::vector<std::int64_t>{up});
        // Exactly the fetched bytes: no line end appended.
        QCOMPARE(w.read("down.bin"), QByteArray("\x00\x01\r\n", 4));
        QVERIFY(w.notes.empty());
        QVERIFY(!w.shell.st.firstPass);
        QCOMPARE(w.shell.label("Label33"), QString("1")); // fetched entries are counted
        QCOMPARE(w.shell.label("Label34"), QString("1")); // uploads, not downloads
        QCOMPARE(w.shell.items(0), QStringList{"http://files.example.test/remote/down.bin"});
        QCOMPARE(w.shell.items(1), QStringList{"http://www.example.test/up.txt"});
        QVERIFY(w.shell.label("Label32").contains("  /  "));
        QVERIFY(w.shell.timer1->isActive());
        QVERIFY(w.shell.control<QPushButton>("Command4")->isEnabled());
    }

    // Changes are judged against the last fetched text rather than the local file, so editing the
    // saved copy causes no save; a pass with nothing to do leaves the counts, the lists and the
    // Label32 stamp as they were.
    void unchangedFilesCauseNothing() {
        World w;
        w.shell.check("Check3", true);
        w.addUpload("up.txt");
        w.addDownload("down.txt", "remote text");
        w.monitor->checkTextFiles();
        w.write("down.txt", "edited locally");
        w.shell.control<QLabel>("Label32")->setText("earlier");
        w.monitor->checkTextFiles();
        QCOMPARE(w.uploads.size(), std::size_t(1));
        QCOMPARE(w.read("down.txt"), QByteArray("edited locally")); // not saved again
        QVERIFY(w.notes.empty());
        QCOMPARE(w.shell.label("Label34"), QString("1"));
        QCOMPARE(w.shell.items(1).size(), 1);
        QCOMPARE(w.shell.label("Label32"), QString("earlier"));
    }

    // On the second pass the edited upload is sent again, and the new remote text is saved and
    // announced with its address, local path and a stamp shaped like longStampText's output.
    void changedFilesAreUploadedSavedAndAnnounced() {
        World w;
        w.shell.check("Check3", true);
        const auto up = w.addUpload("up.txt");
        w.addDownload("down.txt", "v1");
        w.monitor->checkTextFiles();
        w.write("up.txt", "second");
        w.shell.web["/remote/down.txt"] = "v2";
        w.monitor->checkTextFiles();
        QCOMPARE(w.uploads, (std::vector<std::int64_t>{up, up}));
        QCOMPARE(w.read("down.txt"), QByteArray("v2"));
        QCOMPARE(w.notes.size(), std::size_t(1));
        QCOMPARE(w.notes[0].webSite, QString("http://files.example.test/remote/down.txt"));
        QCOMPARE(w.notes[0].localPath, w.path("down.txt"));
        QVERIFY(w.notes[0].when.contains(
            QRegularExpression(R"(^\w+day, \d\d \w+ \d{4}   \d\d:\d\d:\d\d$)")));
        QCOMPARE(w.shell.label("Label34"), QString("1")); // a new count for this pass

        // Without "Notify" the save happens quietly.
        w.shell.check("Check3", false);
        w.shell.web["/remote/down.txt"] = "v3";
        w.monitor->checkTextFiles();
        QCOMPARE(w.read("down.txt"), QByteArray("v3"));
        QCOMPARE(w.notes.size(), std::size_t(1));
    }

    void failedFetchesAreSkipped_data() {
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<bool>("present");
        QTest::newRow("lone LF") << QByteArray("\n") << true;
        QTest::newRow("lone CR") << QByteArray("\r") << true;
        QTest::newRow("empty body") << QByteArray() << true;
        QTest::newRow("not served") << QByteArray() << false;
    }
    // A lone CR, a lone LF, an empty body or nothing served counts as a failed fetch: the local
    // copy keeps v1, and after that pass the fetched counter and the download list read empty.
    void failedFetchesAreSkipped() {
        QFETCH(QByteArray, served);
        QFETCH(bool, present);
        World w;
        w.shell.check("Check3", true);
        w.addDownload("down.txt", "v1");
        w.monitor->checkTextFiles();
        if (present)
            w.shell.web["/remote/down.txt"] = served.toStdString();
        else
            w.shell.web.clear();
        w.monitor->checkTextFiles();
        QCOMPARE(w.read("down.txt"), QByteArray("v1"));
        QVERIFY(w.shell.label("Label33").isEmpty());
        QVERIFY(w.shell.items(0).isEmpty());
        // The next good fetch of the same text is no change: the last text was kept.
        w.shell.web["/remote/down.txt"] = "v1";
        w.monitor->checkTextFiles();
        QVERIFY(w.notes.empty());
    }

    // The baseline upload fails and leaves the stamp, the upload count and the list untouched; the
    // next pass tries again although the file is the same, so there are two failed attempts, then
    // one success, then nothing.
    void failedUploadIsTriedAgain() {
        World w;
        const auto up = w.addUpload("up.txt");
        w.failUploads = true;
        w.shell.control<QLabel>("Label32")->setText("earlier");
        w.monitor->checkTextFiles(); // baseline pass, upload fails
        QCOMPARE(w.shell.label("Label32"), QString("earlier"));
        QVERIFY(w.shell.label("Label34").isEmpty());
        QVERIFY(w.shell.items(1).isEmpty());
        w.monitor->checkTextFiles(); // same text, still not on the server: tried again
        QCOMPARE(w.uploads, (std::vector<std::int64_t>{up, up}));
        w.failUploads = false;
        w.monitor->checkTextFiles();
        QCOMPARE(w.uploads.size(), std::size_t(3));
        QCOMPARE(w.shell.label("Label34"), QString("1"));
        w.monitor->checkTextFiles(); // now taken: nothing more
        QCOMPARE(w.uploads.size(), std::size_t(3));
    }

    // FilePart is pointed at a folder that does not exist, so saving v2 fails and nothing is
    // announced; once the path is restored the next pass still treats v2 as new, saves it and
    // announces it once.
    void failedSaveIsNotAnnouncedAndIsTriedAgain() {
        World w;
        w.shell.check("Check3", true);
        w.addDownload("down.txt", "v1");
        w.monitor->checkTextFiles();
        const QString good = w.shell.db.main[0]["FilePart"].text().c_str();
        w.shell.db.main[0]["FilePart"] = w.path("no/such/down.txt").toStdString();
        w.shell.web["/remote/down.txt"] = "v2";
        w.monitor->checkTextFiles();
        QVERIFY(w.notes.empty());
        w.shell.db.main[0]["FilePart"] = good.toStdString();
        w.monitor->checkTextFiles();
        QCOMPARE(w.read("down.txt"), QByteArray("v2"));
        QCOMPARE(w.notes.size(), std::size_t(1));
    }

    // The last text is kept per row id, not per position: deleting row a moves b and c up, yet
    // neither looks changed, while the new row d has no last text and is uploaded.
    void lastContentFollowsTheRow() {
        World w;
        w.shell.check("Check3", true);
        const auto a = w.addUpload("a.txt");
        const auto b = w.addUpload("b.txt");
        w.addDownload("c.txt", "remote");
        w.monitor->checkTextFiles();
        QCOMPARE(w.uploads, (std::vector<std::int64_t>{a, b}));
        // Removing the first row shifts positions; nothing else looks changed.
        w.shell.db.removeMain(a);
        w.monitor->checkTextFiles();
        QCOMPARE(w.uploads.size(), std::size_t(2));
        QVERIFY(w.notes.empty());
        // A new row is new; the others stay unchanged.
        const auto d = w.addUpload("d.txt");
        w.monitor->checkTextFiles();
        QCOMPARE(w.uploads, (std::vector<std::int64_t>{a, b, d}));
        QVERIFY(w.notes.empty());
    }

    // The deleted file reads as empty, which differs from its last text, so the next pass uploads
    // the row again.
    void missingLocalFileCountsAsChangedOnce() {
        World w;
        const auto up = w.addUpload("up.txt");
        w.monitor->checkTextFiles();
        QFile::remove(w.path("up.txt"));
        w.monitor->checkTextFiles();
        QCOMPARE(w.uploads, (std::vector<std::int64_t>{up, up}));
    }

    // Row x has no WebSite, so it is not uploaded; y's address has no path after the host, so it
    // cannot be split and is neither fetched nor saved. The pass still counts as done and clears
    // firstPass.
    void entriesWithoutAddressOrUnsplittableAreSkipped() {
        World w;
        w.write("x.txt", "x");
        w.shell.db.addMain(
            {{"FileName", "x.txt"}, {"WithLinks", 1}, {"FilePart", w.path("x.txt").toStdString()}});
        w.shell.db.addMain({{"FileName", "y.txt"},
                            {"WithLinks", 2},
                            {"FilePart", w.path("y.txt").toStdString()},
                            {"WebSite", "http://nopath"}});
        w.monitor->checkTextFiles();
        QVERIFY(w.uploads.empty());
        QVERIFY(w.shell.fetches.empty());
        QVERIFY(!QFile::exists(w.path("y.txt")));
        QVERIFY(!w.shell.st.firstPass);
    }

    void earlyReturnsLeaveTheWindowAlone_data() {
        QTest::addColumn<QString>("why");
        QTest::newRow("no address") << "ip";
        QTest::newRow("inactive") << "inactive";
        QTest::newRow("dial-up without a line") << "line";
    }
    // Each case stops the pass before any work: no current address, Command4 reading Activate, or
    // a dial-up line that is down. Nothing is uploaded, Label33 keeps its 7, firstPass stays set
    // and no database statement is recorded.
    void earlyReturnsLeaveTheWindowAlone() {
        QFETCH(QString, why);
        World w;
        w.addUpload("up.txt");
        w.shell.control<QLabel>("Label33")->setText("7");
        if (why == "ip")
            w.shell.st.currentIP.clear();
        if (why == "inactive")
            w.shell.control<QPushButton>("Command4")->setText("Activate");
        if (why == "line")
            w.shell.dial.up = false;
        w.monitor->checkTextFiles();
        QVERIFY(w.uploads.empty());
        QCOMPARE(w.shell.label("Label33"), QString("7"));
        QVERIFY(w.shell.st.firstPass);
        QVERIFY(w.shell.db.statements.empty());
    }
};

QTEST_MAIN(MonitorTest)
#include "monitor_test.moc"
