// Activation, the minute cycle, the dialer's events and the page check and publish pass,
// driven on a stand-in main window whose FTP uploads become what the fake web serves.
#include "publish/cycle/cycle.h"
#include "publish/cycle/rules.h"

#include "fake_shell.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <utility>

using namespace vt;

namespace {

// addPage looks this text up in storedPage to find each link's start, so it has to appear in the
// page exactly as written here.
const std::string kOld = "http://old.example.test:80/cgi/a.pl";
const std::string kOldFtp = "ftp://old.example.test:21/f";

// The stored page: three marked links of different lengths.
std::string storedPage() {
    // Each marked link is replaced by a template of a different length, so the rewritten page only
    // matches pageFor if later links are placed correctly after the lengths change.
    return "<html><a href=\"" + kOld + "\">A</a> text <a href=\"" + kOldFtp +
           "\">F</a> <img src=\"http://old.example.test:80/i.png\"></html>";
}

std::string pageFor(const std::string& host) {
    return "<html><a href=\"http://" + host + ":80/cgi/test.pl\">A</a> text <a href=\"ftp://" +
           host + ":21/pub\">F</a> <img src=\"http://" + host + ":8080/img/i.png\"></html>";
}

// Each test builds its own World: a temporary folder, the shell with its catalogue, dialer and FTP
// client, and a Cycle wired to them. No state carries over from one test to the next.
struct World {
    World() {
        // addressFile reads Vantoraip.txt from startFolder. Upload files go under tempFolder, and
        // leftovers checks that folder. The trailing slash matters because the planted-link test
        // joins tempFolder and a file name directly.
        shell.st.startFolder = dir.path();
        shell.st.tempFolder = dir.path() + "/tmp/";
        // The temp folder is made before any test runs, so the cycle can write there and a test
        // can plant a link inside it.
        QDir().mkpath(shell.st.tempFolder);
        publish::Services services;
        // duringFetch runs at most once, just before the first fetch it precedes. std::exchange
        // clears it before the call, so a fetch made inside the hook does not run it again.
        services.readRemote = [this](const std::string& h, const std::string& p, std::string& t) {
            if (duringFetch) // what arrives while the fetch waits, once
                std::exchange(duringFetch, nullptr)();
            return shell.readRemote(h, p, t);
        };
        // The shared_ptr has a no-op deleter. The Ftp object belongs to the shell, and its uploads
        // and login count must outlive whatever pointer the cycle keeps or drops.
        services.ftpClient = [this] {
            return std::shared_ptr<hosted::FtpClient>(&shell.ftp, [](hosted::FtpClient*) {});
        };
        // The cycle is built only after both services are set. onCheckIP dereferences cycle, so it
        // is assigned after the cycle exists.
        cycle = std::make_unique<publish::Cycle>(shell, services);
        shell.onCheckIP = [this] { cycle->checkIP(); };
    }

    // A published page whose web copy still shows the old address.
    std::int64_t addPage(const std::string& name = "index.html") {
        // The same text is the stored FilePart, the first web copy and the source of the link
        // offsets, so all three agree.
        const std::string page = storedPage();
        // WithLinks 0 marks a page row. rowsNotCheckedOrCounted shows that rows of kind 1 and 2
        // are not fetched as pages. addMain numbers the rows 1, 2, 3 in call order.
        const std::int64_t id = shell.db.addMain({{"FileName", name},
                                                  {"WithLinks", 0},
                                                  {"FilePart", page},
                                                  {"WebSite", "http://www.example.test/" + name},
                                                  {"FTPsite", "ftp.example.test"},
                                                  {"UsName", "user"},
                                                  {"Password", "secret"},
                                                  {"FTPsubdir", ""}});
        // LinkStart is 1-based and LinkEnd holds the length. kOld sits after the 15 characters of
        // "<html><a href=\"", so it gets start 16 and length 35.
        auto link = [&](const std::string& address, const std::string& myLink) {
            shell.db.addLink(id, static_cast<std::int64_t>(page.find(address) + 1),
                             static_cast<std::int64_t>(address.size()), myLink);
        };
        // Added out of order: the cycle reads them by position.
        link("http://old.example.test:80/i.png", "http://MY_COMPUTER:8080/img/i.png");
        link(kOld, "http://MY_COMPUTER:80/cgi/test.pl");
        link(kOldFtp, "ftp://MY_COMPUTER:21/pub");
        // The web copy starts as the stored page, still showing old.example.test, so the first
        // check finds it stale. Its key "/" + name is both the path readRemote looks up and the
        // remote path the upload is stored under.
        shell.web["/" + name] = page;
        return id;
    }

    // The result is empty both when the file is missing and when it is empty. The tests delete the
    // file first so that any text seen afterwards was written by the later tick.
    QString addressFile() {
        QFile f(dir.path() + "/Vantoraip.txt");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // QDir::System also lists broken symbolic links, and Hidden lists dot files. Without them, a
    // leftover or planted link could go uncounted.
    QStringList leftovers() {
        return QDir(shell.st.tempFolder).entryList(QDir::Files | QDir::System | QDir::Hidden);
    }
    // goOnline only arms the detect hook. The click then does the activation, and the online tests
    // expect detection, clock sync, address file and publish pass all to run inside that call.
    void activateOnline(const QString& ip = "192.0.2.10") {
        shell.goOnline(ip, "homepc.example.test");
        cycle->command4Click();
    }

    // dir comes before shell and cycle: it is built first, because the constructor uses its path,
    // and destroyed last. cycle is destroyed before the shell it refers to.
    QTemporaryDir dir;
    fake::Shell shell;
    std::unique_ptr<publish::Cycle> cycle;
    std::function<void()> duringFetch;
};

} // namespace

class CycleTest : public QObject {
    Q_OBJECT

  private slots:
    // When nothing is detected, activation still switches the buttons, shows Frame5 and starts
    // Timer1 at 60000 ms. It fetches, uploads, writes and syncs nothing.
    void offlineActivationStillArmsTheTimer() {
        World w;
        w.addPage();
        w.shell.dial.up = false;
        w.shell.goOffline();
        w.cycle->command4Click();
        QCOMPARE(w.shell.label("Label28"), QString("Active,  Offline"));
        QCOMPARE(w.shell.control<QPushButton>("Command4")->text(), QString("Deactivate"));
        QCOMPARE(w.shell.control<QPushButton>("Command1")->text(), QString("Minimize"));
        QVERIFY(w.shell.timer1->isActive());
        QCOMPARE(w.shell.timer1->interval(), 60000);
        QVERIFY(!w.shell.st.isOnline);
        QVERIFY(w.shell.fetches.empty()); // CheckIP returned at once
        QVERIFY(w.shell.ftp.uploads.empty());
        QVERIFY(w.addressFile().isEmpty());
        QCOMPARE(w.shell.clockSyncs, 0);
        QVERIFY(w.shell.control<QWidget>("Frame5")->isVisibleTo(w.shell.window()));
    }

    // A single activation on line does everything at once: it records and shows the address, syncs
    // the clock once, checks and uploads the one stale page, and writes the address file.
    void onlineActivationPublishesTheRewrittenPage() {
        World w;
        w.addPage();
        w.activateOnline();
        QCOMPARE(w.shell.st.lastIP, QString("192.0.2.10"));
        QCOMPARE(w.shell.label("Label29"), QString("192.0.2.10"));
        QCOMPARE(w.shell.label("Label36"), QString("homepc.example.test"));
        QCOMPARE(w.shell.clockSyncs, 1);
        QVERIFY(w.shell.st.firstPass);
        // There is one page and its web copy is stale, so there is exactly one upload, to "/" +
        // FileName on the row's FTPsite.
        QCOMPARE(w.shell.ftp.uploads.size(), std::size_t(1));
        const fake::Upload& up = w.shell.ftp.uploads[0];
        QCOMPARE(up.remotePath, std::string("/index.html"));
        QCOMPARE(up.host, std::string("ftp.example.test"));
        QCOMPARE(up.user, std::string("user"));
        // Exactly the rewritten bytes: no line end is appended.
        QCOMPARE(up.bytes, pageFor("192.0.2.10"));
        // Label33 counts pages checked and Label34 pages updated. hostNameOptionAndCurrentPages
        // shows them differing: 2 checked and 1 updated.
        QCOMPARE(w.shell.label("Label33"), QString("1"));
        QCOMPARE(w.shell.label("Label34"), QString("1"));
        // List1_0 shows the addresses of checked pages and List1_1 those of updated pages.
        QCOMPARE(w.shell.items(0), QStringList{"http://www.example.test/index.html"});
        QCOMPARE(w.shell.items(1), QStringList{"http://www.example.test/index.html"});
        // Only the "  /  " separator of these stamps is checked, so the test does not depend on
        // the clock.
        QVERIFY(w.shell.label("Label32").contains("  /  "));
        QVERIFY(w.shell.label("Label31").contains("  /  "));
        // The upload file is removed once the pass ends.
        QVERIFY(w.leftovers().isEmpty());
        QVERIFY(!w.shell.st.pageCurrent.at(1)); // an upload waits for confirmation
        QVERIFY(w.shell.timer1->isActive());
        QVERIFY(w.shell.control<QPushButton>("Command4")->isEnabled());

        // Splitting on "\r\n" gives five parts. The empty fifth part shows that the file ends with
        // a CRLF after the fourth line. The date line uses the C locale, so day and month names
        // are English.
        const QStringList lines = w.addressFile().split("\r\n");
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0], QString("192.0.2.10"));
        QCOMPARE(lines[1], QString("homepc.example.test"));
        QCOMPARE(lines[2], QLocale::c().toString(QDate::currentDate(), "dddd, dd MMM yyyy"));
        QVERIFY(!lines[3].isEmpty());
        QVERIFY(lines[4].isEmpty());
    }

    // The address has not changed, so a tick only retries the page still waiting for confirmation.
    // It uploads nothing and writes no address file.
    void unchangedAddressOnlyRetriesUnconfirmedPages() {
        World w;
        w.addPage();
        w.activateOnline();
        QFile::remove(w.dir.path() + "/Vantoraip.txt");
        const auto fetchesBefore = w.shell.fetches.size();

        w.cycle->timer1Timer(); // one retry confirms the uploaded page
        // There is one extra fetch. The web copy now holds the uploaded bytes, so the page is
        // confirmed without a second upload.
        QCOMPARE(w.shell.fetches.size(), fetchesBefore + 1);
        QCOMPARE(w.shell.ftp.uploads.size(), std::size_t(1));
        QVERIFY(w.shell.st.pageCurrent.at(1));
        // monitorPasses counts checkTextFiles calls. Each tick in this test makes one, and
        // activation makes none.
        QCOMPARE(w.shell.monitorPasses, 1);
        QVERIFY(w.addressFile().isEmpty());
        // The later check found nothing to update: the update counter still shows the last one.
        QCOMPARE(w.shell.label("Label34"), QString("1"));

        w.cycle->timer1Timer(); // all confirmed: no publish pass at all
        // Once every page is confirmed, the tick makes no fetch at all.
        QCOMPARE(w.shell.fetches.size(), fetchesBefore + 1);
        QCOMPARE(w.shell.monitorPasses, 2);
        QVERIFY(w.addressFile().isEmpty());
    }

    void changedAddressRepublishes() {
        World w;
        w.addPage();
        w.activateOnline();
        w.cycle->timer1Timer();
        // firstPass is cleared by hand so that the next assert can show the address change setting
        // it again.
        w.shell.st.firstPass = false;
        // Label30 stays empty until the address changes, and the changing tick then fills it with
        // a stamp.
        QVERIFY(w.shell.label("Label30").isEmpty());

        w.shell.goOnline("198.51.100.7", "gw.example.test");
        w.cycle->timer1Timer();
        QVERIFY(w.shell.label("Label30").contains("  /  "));
        QCOMPARE(w.shell.label("Label29"), QString("198.51.100.7"));
        QCOMPARE(w.shell.label("Label36"), QString("gw.example.test"));
        QCOMPARE(w.shell.label("Label28"), QString("Active,  Online"));
        QCOMPARE(w.shell.st.lastIP, QString("198.51.100.7"));
        QVERIFY(w.shell.st.firstPass); // the monitor takes a new baseline
        QVERIFY(w.addressFile().startsWith("198.51.100.7\r\ngw.example.test\r\n"));
        // The second upload carries the new address. The retry in the same tick fetches that copy
        // and confirms it.
        QCOMPARE(w.shell.ftp.uploads.size(), std::size_t(2));
        QCOMPARE(w.shell.ftp.uploads.back().bytes, pageFor("198.51.100.7"));
        QVERIFY(w.shell.st.pageCurrent.at(1)); // confirmed by the retry in the same tick
    }

    // Option3 turns MY_COMPUTER into the host name instead of the IP.
    void hostNameOptionAndCurrentPages() {
        World w;
        w.addPage("a.html");
        w.addPage("b.html");
        // b already shows the current address (with another port): checked, not uploaded.
        w.shell.web["/b.html"] = "<html><a href=\"http://homepc.example.test:1/x\">";
        // Option3 and Option4 are sibling radio buttons, so checking Option3 unchecks Option4,
        // which is the default.
        w.shell.check("Option3", true);
        w.activateOnline();
        QCOMPARE(w.shell.ftp.uploads.size(), std::size_t(1));
        QCOMPARE(w.shell.ftp.uploads[0].remotePath, std::string("/a.html"));
        QCOMPARE(w.shell.ftp.uploads[0].bytes, pageFor("homepc.example.test"));
        // Both pages are checked but only a.html is updated. b.html showing the host name, with
        // another port and path, was enough for it to count as current.
        QCOMPARE(w.shell.label("Label33"), QString("2"));
        QCOMPARE(w.shell.label("Label34"), QString("1"));
        // b.html is FileID 2 and counts as current at once, so no retry will fetch it.
        QVERIFY(w.shell.st.pageCurrent.at(2));
    }

    // After activation, Label34 and List1_1 keep showing the two updates through a tick that
    // updates nothing.
    void twoUpdatesAreCountedAndKeptUntilTheNextUpdate() {
        World w;
        w.addPage("a.html");
        w.addPage("b.html");
        w.activateOnline();
        QCOMPARE(w.shell.label("Label34"), QString("2"));
        QCOMPARE(w.shell.items(1).size(), 2);
        w.cycle->timer1Timer(); // the retry updates nothing: the lists stay
        QCOMPARE(w.shell.label("Label34"), QString("2"));
        QCOMPARE(w.shell.items(1).size(), 2);
    }

    void rowsNotCheckedOrCounted() {
        World w;
        // A page without publishing address, a kind-1 and a kind-2 row, and a page whose fetch
        // fails, and one whose address cannot be split.
        w.shell.db.addMain({{"FileName", "p.html"}, {"WithLinks", 0}, {"FilePart", "x"}});
        w.shell.db.addMain({{"FileName", "up.txt"},
                            {"WithLinks", 1},
                            {"WebSite", "http://www.example.test/up.txt"}});
        w.shell.db.addMain({{"FileName", "down.txt"},
                            {"WithLinks", 2},
                            {"WebSite", "http://www.example.test/down.txt"}});
        w.shell.db.addMain({{"FileName", "gone.html"},
                            {"WithLinks", 0},
                            {"FilePart", "x"},
                            {"WebSite", "http://www.example.test/gone.html"}});
        w.shell.db.addMain({{"FileName", "odd.html"},
                            {"WithLinks", 0},
                            {"FilePart", "x"},
                            {"WebSite", "http://nopath"}});
        w.activateOnline();
        QCOMPARE(w.shell.fetches, std::vector<std::string>{"www.example.test/gone.html"});
        // The one fetched page has no web copy, so readRemote fails and nothing is uploaded.
        QVERIFY(w.shell.ftp.uploads.empty());
        // A page whose fetch failed is not counted or listed as checked.
        QVERIFY(w.shell.label("Label33").isEmpty());
        QVERIFY(w.shell.items(0).isEmpty());
        // FileID 1 is p.html, which has no publishing address; it counts as current, so it is
        // never retried.
        QVERIFY(w.shell.st.pageCurrent.at(1));
        // Only pages are retried: the failed one, once per tick, not the kind-1/2 rows.
        w.cycle->timer1Timer();
        QCOMPARE(w.shell.fetches.size(), std::size_t(3));
    }

    // Setting the button text alone makes isActive true without an activation. No detection has
    // run, so currentIP is empty.
    void emptyAddressEndsTheCheckBeforeReading() {
        World w;
        w.addPage();
        w.shell.control<QPushButton>("Command4")->setText("Deactivate");
        w.cycle->checkIP();
        // The check stops before it sends a single statement to the catalogue and without starting
        // Timer1.
        QVERIFY(w.shell.db.statements.empty());
        QVERIFY(!w.shell.timer1->isActive());
    }

    void failedUploadIsNotCountedAndIsRetried() {
        World w;
        w.addPage();
        w.shell.ftp.failStore = true;
        // "earlier" is a marker: if Label32 is still blank afterwards, activation cleared it and
        // the failed upload did not refill it.
        w.shell.control<QLabel>("Label32")->setText("earlier");
        w.shell.goOnline("192.0.2.10", "homepc.example.test");
        w.cycle->command4Click();
        // Activation empties the panel; the failed upload then claims nothing.
        QVERIFY(w.shell.label("Label32").isEmpty());
        QVERIFY(w.shell.label("Label34").isEmpty());
        QVERIFY(w.shell.items(1).isEmpty());
        // The page still counts as checked even though its upload failed.
        QCOMPARE(w.shell.label("Label33"), QString("1"));
        QVERIFY(!w.shell.st.pageCurrent.at(1));
        // The upload file is removed even when storeFile fails.
        QVERIFY(w.leftovers().isEmpty());

        w.shell.control<QLabel>("Label32")->setText("earlier");
        const int logins = w.shell.ftp.logins;
        w.cycle->timer1Timer();
        QCOMPARE(w.shell.ftp.logins, logins + 1); // tried again
        // A failed retry leaves Label32 alone, so it still shows the text set before the tick.
        QCOMPARE(w.shell.label("Label32"), QString("earlier"));
        QVERIFY(w.leftovers().isEmpty());

        w.shell.ftp.failStore = false;
        w.cycle->timer1Timer();
        // Once storing works again, the next tick uploads and counts the update.
        QCOMPARE(w.shell.ftp.uploads.size(), std::size_t(1));
        QCOMPARE(w.shell.label("Label34"), QString("1"));
        // The upload and its confirmation fall on separate ticks, because the retry that uploads
        // is not followed by a fetch in the same tick.
        w.cycle->timer1Timer(); // the next tick confirms it
        QVERIFY(w.shell.st.pageCurrent.at(1));
        QCOMPARE(w.shell.ftp.uploads.size(), std::size_t(1));
    }

    void loginFailureAndMissingFtpSiteAreFailures() {
        World w;
        w.addPage();
        w.shell.ftp.failLogin = true;
        w.activateOnline();
        QVERIFY(w.shell.label("Label34").isEmpty());
        // main[0] is the page added above. With its FTPsite blank, the retry fails before any
        // login or store.
        w.shell.db.main[0]["FTPsite"] = "";
        w.shell.ftp.failLogin = false;
        w.cycle->timer1Timer();
        QVERIFY(w.shell.ftp.uploads.empty());
        QVERIFY(w.shell.label("Label34").isEmpty());
    }

    // A symbolic link named vtupdt.0 in the temp folder points at a file outside it.
    void uploadFileNeverGoesThroughAnExistingName() {
        World w;
        w.addPage();
        const QString target = w.dir.path() + "/victim";
        {
            QFile t(target);
            QVERIFY(t.open(QIODevice::WriteOnly));
            t.write("keep");
        }
        // QFile::link makes a symbolic link on Unix.
        QVERIFY(QFile::link(target, w.shell.st.tempFolder + "vtupdt.0"));
        w.activateOnline();
        QCOMPARE(w.shell.ftp.uploads.size(), std::size_t(1));
        // The upload still holds the rewritten page, and the file the link points at still reads
        // "keep". The cycle therefore wrote its upload under another name rather than through the
        // link.
        QCOMPARE(w.shell.ftp.uploads[0].bytes, pageFor("192.0.2.10"));
        QFile t(target);
        QVERIFY(t.open(QIODevice::ReadOnly));
        QCOMPARE(t.readAll(), QByteArray("keep"));
        QCOMPARE(w.leftovers(), QStringList{"vtupdt.0"}); // the planted link, untouched
    }

    // A kind-1 row's FilePart is a local file path. That file is sent byte for byte, not
    // rewritten.
    void kindOneUploadsFromItsOwnPath() {
        World w;
        const QString path = w.dir.path() + "/notes.txt";
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The length is passed explicitly so that the embedded NUL and the 0xff byte are
            // written, giving 7 bytes.
            f.write("notes\x00\xff", 7);
        }
        const std::int64_t id =
            w.shell.db.addMain({{"FileName", "notes.txt"},
                                {"WithLinks", 1},
                                {"FilePart", path.toStdString()},
                                {"WebSite", "http://www.example.test/notes.txt"},
                                {"FTPsite", "ftp.example.test"},
                                {"FTPsubdir", "pub/sub"}});
        w.shell.ftp.startDir = "/home/user";
        // Check5 is the cable-modem option (the "cable" column in dialerEvents). With it on, the
        // dialer's state does not block the upload.
        w.shell.check("Check5", true);
        // updatePage1 is called without a detection, so the address it needs is set by hand.
        w.shell.st.currentIP = "192.0.2.10";
        QVERIFY(w.cycle->updatePage1(id, 7).ok());
        QCOMPARE(w.shell.ftp.uploads[0].localPath, path.toStdString());
        // The remote path is the login's start directory, then FTPsubdir, then FileName:
        // "/home/user" + "/pub/sub" + "/notes.txt".
        QCOMPARE(w.shell.ftp.uploads[0].remotePath, std::string("/home/user/pub/sub/notes.txt"));
        QCOMPARE(w.shell.ftp.uploads[0].bytes, std::string("notes\x00\xff", 7));
        QVERIFY(w.leftovers().isEmpty());
        // Not connected (dial-up without a line): nothing is sent and the call fails.
        w.shell.check("Check5", false);
        w.shell.dial.up = false;
        QVERIFY(!w.cycle->updatePage1(id, 7).ok());
        QCOMPARE(w.shell.ftp.uploads.size(), std::size_t(1));
    }

    void dialerEvents_data() {
        QTest::addColumn<bool>("cable");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QList<int>>("states");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("detections");
        // The states are passed to dialer1Status in order. detections counts every detectAddress
        // call, activation's own included. So "line back" gives 2 (activation plus re-detection),
        // while -1 followed by 5 leaves the line offline with only 1.
        QTest::newRow("line drops") << false << true << QList<int>{-1} << "Active,  Offline" << 1;
        QTest::newRow("line back (8192)")
            << false << true << QList<int>{-1, 8192} << "Active,  Online" << 2;
        QTest::newRow("line back (3)")
            << false << true << QList<int>{-1, 3} << "Active,  Online" << 2;
        QTest::newRow("8192 without an earlier drop")
            << false << true << QList<int>{8192} << "Active,  Online" << 1;
        QTest::newRow("other state")
            << false << true << QList<int>{-1, 5} << "Active,  Offline" << 1;
        QTest::newRow("cable modem ignores the dialer")
            << true << true << QList<int>{-1, 8192} << "Active,  Online" << 1;
        // Without an activation, the dialer's events neither detect nor touch Label28.
        QTest::newRow("inactive ignores the dialer") << false << false << QList<int>{-1} << "" << 0;
    }
    void dialerEvents() {
        QFETCH(bool, cable);
        QFETCH(bool, active);
        QFETCH(QList<int>, states);
        QFETCH(QString, status);
        QFETCH(int, detections);
        World w;
        w.shell.check("Check5", cable);
        w.shell.goOnline("192.0.2.10", "homepc.example.test");
        // Each detection now also writes "Active,  Online" to Label28. A re-detection after a drop
        // therefore shows in the label.
        w.shell.detect = [&w, inner = w.shell.detect] {
            inner();
            w.shell.control<QLabel>("Label28")->setText("Active,  Online");
        };
        if (active)
            w.cycle->command4Click();
        for (int s : states) {
            // dialer1Status takes an std::int16_t by reference, so the state has to be a named
            // local.
            std::int16_t state = static_cast<std::int16_t>(s);
            w.cycle->dialer1Status(state);
        }
        QCOMPARE(w.shell.label("Label28"), status);
        QCOMPARE(w.shell.detections, detections);
        // In every row, isOnline has to agree with what Label28 shows.
        QCOMPARE(w.shell.st.isOnline, status == "Active,  Online");
    }

    void deactivate() {
        World w;
        w.activateOnline();
        w.cycle->command4Click();
        QCOMPARE(w.shell.control<QPushButton>("Command4")->text(), QString("Activate"));
        QCOMPARE(w.shell.control<QPushButton>("Command1")->text(), QString("Manage"));
        QVERIFY(!w.shell.st.isOnline);
        // Deactivating hides Frame5 and puts back both button captions.
        QVERIFY(!w.shell.control<QWidget>("Frame5")->isVisibleTo(w.shell.window()));
        // Ticks while inactive do nothing.
        const int detections = w.shell.detections;
        w.cycle->timer1Timer();
        QCOMPARE(w.shell.detections, detections);
        // A tick after deactivation neither detects nor runs the monitor.
        QCOMPARE(w.shell.monitorPasses, 0);
    }

    // What arrives while an activation lets events run: a later click ends that activation,
    // and the window shows what the click made of it; a tick of Timer1 is dropped.
    void arrivalDuringAnActivation_data() {
        QTest::addColumn<QString>("arrival");
        QTest::addColumn<bool>("active");
        QTest::addColumn<int>("clockSyncs");
        // The "deactivate" row expects no clock sync, upload, address file or Frame5, since the
        // nested click ended the activation during detection.
        QTest::newRow("Deactivate clicked while the address is detected")
            << "deactivate" << false << 0;
        QTest::newRow("Activate clicked twice") << "second click" << true << 1;
        QTest::newRow("Timer1 ticks while the address is detected") << "tick" << true << 1;
    }
    void arrivalDuringAnActivation() {
        QFETCH(QString, arrival);
        QFETCH(bool, active);
        QFETCH(int, clockSyncs);
        World w;
        w.addPage();
        w.shell.goOnline("192.0.2.10", "homepc.example.test");
        if (arrival == "second click") {
            // The second click of a double click is handled at the first click's first wait.
            QTimer::singleShot(0, w.shell.window(), [&w] { w.cycle->command4Click(); });
        } else {
            // The hook runs the arrival once, on the first detection, nested inside the activation
            // that is detecting.
            w.shell.detect = [&w, arrival, inner = w.shell.detect, once = true]() mutable {
                inner();
                if (std::exchange(once, false)) {
                    if (arrival == "tick")
                        w.cycle->timer1Timer();
                    else
                        w.cycle->command4Click();
                }
            };
        }
        w.cycle->command4Click();
        QCOMPARE(w.shell.control<QPushButton>("Command4")->text(),
                 QString(active ? "Deactivate" : "Activate"));
        // In every row, detection runs only once: the nested click or tick adds none.
        QCOMPARE(w.shell.detections, 1);
        // A tick arriving during activation is dropped, so the monitor never runs.
        QCOMPARE(w.shell.monitorPasses, 0);
        QCOMPARE(w.shell.clockSyncs, clockSyncs);
        QCOMPARE(w.shell.ftp.uploads.size(), std::size_t(active ? 1 : 0));
        QCOMPARE(w.addressFile().isEmpty(), !active);
        QCOMPARE(w.shell.st.isOnline, active);
        QCOMPARE(w.shell.control<QWidget>("Frame5")->isVisibleTo(w.shell.window()), active);
    }

    void cycleStartedWhileWaitingWinsOverTheOlderOne() {
        World w;
        w.addPage("a.html");
        w.addPage("b.html");
        // The dial-up line drops while the first page is fetched and comes back with a new
        // address: the dialer's re-activation runs a whole cycle inside the older one, which
        // then has nothing left to do.
        w.duringFetch = [&w] {
            std::int16_t state = -1;
            w.cycle->dialer1Status(state);
            w.shell.goOnline("198.51.100.7", "homepc.example.test");
            state = 8192;
            w.cycle->dialer1Status(state);
        };
        w.activateOnline("192.0.2.10");
        // Both web copies end up with the newest address.
        QCOMPARE(w.shell.web["/a.html"], pageFor("198.51.100.7"));
        QCOMPARE(w.shell.web["/b.html"], pageFor("198.51.100.7"));
        // Only two uploads are made, so the outer cycle sends nothing with the older address after
        // the nested cycle has finished.
        QCOMPARE(w.shell.ftp.uploads.size(), std::size_t(2));
        QCOMPARE(w.shell.label("Label34"), QString("2"));
        QCOMPARE(w.shell.items(1).size(), 2);
        QVERIFY(w.shell.control<QPushButton>("Command4")->isEnabled());
        QVERIFY(w.shell.timer1->isActive());
    }

    void offlineTickKeepsThePublishState() {
        World w;
        w.addPage();
        w.activateOnline();
        w.cycle->timer1Timer();
        const auto uploads = w.shell.ftp.uploads.size();
        w.shell.goOffline(); // detection finds nothing (quiet outcome)
        w.cycle->timer1Timer();
        // The tick writes "Active, Offline" with a single space. Activation and the dialer write
        // it with two.
        QCOMPARE(w.shell.label("Label28"), QString("Active, Offline"));
        QVERIFY(w.shell.label("Label29").isEmpty());
        QVERIFY(!w.shell.st.isOnline);
        QCOMPARE(w.shell.ftp.uploads.size(), uploads);
        // lastIP keeps the last published address, which the next detection on line is compared
        // with.
        QCOMPARE(w.shell.st.lastIP, QString("192.0.2.10"));
    }

    void offlineDetectionNeverPublishesItsLeftovers_data() {
        QTest::addColumn<QString>("leftIp");
        QTest::addColumn<bool>("secondDetection");
        QTest::addColumn<bool>("confirmed");
        // In every row a detection leaves an address behind while reporting off line, and the tick
        // must publish nothing from it.
        QTest::newRow("loopback") << "127.0.0.1" << false << true;
        QTest::newRow("empty") << "" << false << true;
        QTest::newRow("loopback on the second detection") << "127.0.0.1" << true << true;
        // The retry of a page that waits for confirmation must not take the leftover either.
        QTest::newRow("loopback while a page waits") << "127.0.0.1" << false << false;
        QTest::newRow("own-network address while a page waits") << "192.168.1.5" << false << false;
    }
    void offlineDetectionNeverPublishesItsLeftovers() {
        QFETCH(QString, leftIp);
        QFETCH(bool, secondDetection);
        QFETCH(bool, confirmed);
        World w;
        w.addPage();
        // Cable mode, so every tick detects through the hook below rather than relying on the
        // dialer.
        w.shell.check("Check5", true);
        w.activateOnline();
        // Rows with confirmed true tick once so that no page waits. The other rows leave the page
        // unconfirmed, so the tick's retry runs too.
        if (confirmed)
            w.cycle->timer1Timer();
        const auto uploads = w.shell.ftp.uploads.size();
        QFile::remove(w.dir.path() + "/Vantoraip.txt");
        // The loud off-line outcome of a cable-modem detection leaves its address behind.
        int calls = 0;
        // With secondDetection, only the first call reports on line at 198.51.100.7. Every other
        // call leaves leftIp with isOnline false.
        w.shell.detect = [&w, &calls, leftIp, secondDetection] {
            const bool online = secondDetection && ++calls == 1;
            w.shell.st.currentIP = online ? QString("198.51.100.7") : leftIp;
            w.shell.st.isOnline = online;
        };
        w.cycle->timer1Timer();
        QCOMPARE(w.shell.st.lastIP, QString("192.0.2.10"));
        QVERIFY(w.addressFile().isEmpty());
        QCOMPARE(w.shell.ftp.uploads.size(), uploads);
        // The web copy still holds the page uploaded with 192.0.2.10.
        QCOMPARE(w.shell.web["/index.html"], pageFor("192.0.2.10"));
        if (!secondDetection)
            QCOMPARE(w.shell.label("Label28"), QString("Active, Offline"));
        // With "My Host Name" and no host name, nothing is rewritten either.
        w.shell.check("Option3", true);
        w.shell.st.currentHost.clear();
        // With Option3 on and no host name, updatePage1 fails before uploading.
        QVERIFY(!w.cycle->updatePage1(1, 0).ok());
        QCOMPARE(w.shell.ftp.uploads.size(), uploads);
    }

    // The address file is written in place of a symbolic link at its name, never through it.
    void addressFileReplacesALinkAtItsName() {
        World w;
        w.addPage();
        const QString victim = w.dir.path() + "/victim";
        {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("precious");
        }
        // A symbolic link at Vantoraip.txt points at a file holding "precious".
        QVERIFY(QFile::link(victim, w.dir.path() + "/Vantoraip.txt"));
        w.activateOnline();
        // Afterwards a regular file stands at that name with the new address, and the file the
        // link pointed at is unchanged.
        QVERIFY(!QFileInfo(w.dir.path() + "/Vantoraip.txt").isSymLink());
        QVERIFY(w.addressFile().startsWith("192.0.2.10\r\n"));
        QFile f(victim);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("precious"));
    }

    void testIntervalOverride() {
        // The interval is set before World exists and read back through a free function, so it is
        // state shared by the whole process.
        QVERIFY(publish::setTimer1IntervalMs(5000));
        World w;
        w.activateOnline();
        QCOMPARE(w.shell.timer1->interval(), 5000);
        QVERIFY(!publish::setTimer1IntervalMs(12)); // nonsense values are ignored
        QCOMPARE(publish::timer1IntervalMs(), 5000);
        // The test puts back the 60000 ms interval that offlineActivationStillArmsTheTimer
        // expects.
        QVERIFY(publish::setTimer1IntervalMs(60000));
    }
};

// The fake shell's widgets need a QApplication. QTEST_MAIN creates one when the test links Qt
// Widgets.
QTEST_MAIN(CycleTest)
#include "cycle_test.moc"
