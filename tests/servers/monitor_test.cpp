// The change monitor with local files that are not files, files over the ceiling, and download
// locations that are links, on a stand-in window (no network).
#include "../publish/fake_shell.h"
#include "sync/monitor/monitor.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace vt;

// Qt test class for the change monitor's pass over its rows with no network. Local paths that are
// not small regular files must be skipped without blocking. A download must not go through a
// symbolic link that belongs to another user.
class ServersMonitorTest : public QObject {
    Q_OBJECT

    struct World {
        // Sets up a fake shell that looks online and active: an IP and host, Command4 reading
        // "Deactivate" and Check3 ticked. The services route remote reads to the shell, record
        // uploads by id instead of sending them, and collect notified sites. The default ceiling,
        // 1 << 20, is 1048576 bytes; the skip test passes 64 instead.
        explicit World(std::uint64_t ceiling = 1 << 20) {
            shell.st.currentIP = "192.0.2.10";
            shell.st.currentHost = "homepc.example.test";
            shell.st.tempFolder = dir.path() + "/";
            shell.control<QPushButton>("Command4")->setText("Deactivate");
            shell.check("Check3", true);
            sync::MonitorServices s;
            s.ceiling = ceiling;
            // Remote reads go to the fake shell, so downloads come from whatever the test puts in
            // shell.web, such as "/remote/x.txt" in the link test.
            s.readRemote = [this](const std::string& h, const std::string& p, std::string& t) {
                return shell.readRemote(h, p, t);
            };
            // The upload hook only records the row id and reports success, so `uploads` lists
            // exactly the rows the pass tried to publish.
            s.updatePage1 = [this](std::int64_t id, int) -> Status {
                uploads.push_back(id);
                return okStatus();
            };
            // Only the site argument is kept, so `notes` shows which addresses a pass announced.
            s.notify = [this](const QString&, const QString& site, const QString&) {
                notes.push_back(site);
            };
            // The monitor is built last, once every service is filled in.
            monitor = std::make_unique<sync::Monitor>(shell, s);
        }
        // Builds a path inside the temporary folder, which is removed with the World.
        std::string path(const char* name) { return (dir.path() + "/" + name).toStdString(); }
        std::int64_t addUpload(const std::string& local) {
            return shell.db.addMain({{"FileName", "f"},
                                     {"WithLinks", 1},
                                     {"FilePart", local},
                                     {"WebSite", "http://www.example.test/f"}});
        }
        // Declared first, so the folder exists before the constructor body uses dir.path().
        // Members are destroyed in reverse order, so the folder goes last, after the monitor and
        // the shell.
        QTemporaryDir dir;
        fake::Shell shell;
        std::unique_ptr<sync::Monitor> monitor;
        std::vector<std::int64_t> uploads;
        QStringList notes;
    };

  private slots:
    // One row for each kind of local path that must be skipped: a FIFO, a device that never ends,
    // a folder, and a regular file one byte over the ceiling.
    void localThingsThatAreNotFilesAreSkipped_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("/dev/zero") << "zero";
        QTest::newRow("folder") << "folder";
        QTest::newRow("over the ceiling") << "big";
    }
    void localThingsThatAreNotFilesAreSkipped() {
        QFETCH(QString, kind);
        // A ceiling of 64 bytes, so the 65-byte file made for the "big" row is just over it and
        // "small" (5 bytes) is well under it.
        World w(64);
        std::string local = w.path("thing");
        if (kind == "fifo")
            QCOMPARE(::mkfifo(local.c_str(), 0600), 0);
        else if (kind == "zero")
            local = "/dev/zero";
        else if (kind == "folder")
            QCOMPARE(::mkdir(local.c_str(), 0700), 0);
        else
            QVERIFY(QFile(QString::fromStdString(local)).open(QIODevice::WriteOnly) &&
                    ::truncate(local.c_str(), 65) == 0);
        // The row is added after the odd object exists, so the monitor's first look already meets
        // it.
        const auto id = w.addUpload(local);
        // A pass that opened or read the FIFO or /dev/zero would block or run forever; the
        // 5-second bound turns that into a failure instead of a hang.
        QElapsedTimer t;
        t.start();
        w.monitor->checkTextFiles(); // a FIFO without a writer would wait here for good
        QVERIFY(t.elapsed() < 5000);
        QVERIFY(w.uploads.empty());
        // No lastContent entry means the skipped file was not recorded as seen, so it will be
        // looked at again on a later pass.
        QVERIFY(!w.shell.st.lastContent.count(id));
        QVERIFY(w.shell.timer1->isActive()); // the pass ended as usual
        // Once it is a small regular file, it is uploaded.
        if (kind == "zero")
            return;
        // The odd object is removed so a regular file can take its path. The /dev/zero row
        // returned above because that path cannot be replaced.
        if (kind == "folder")
            QVERIFY(::rmdir(local.c_str()) == 0);
        else
            QVERIFY(::unlink(local.c_str()) == 0);
        QFile f(QString::fromStdString(local));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("small");
        f.close();
        w.monitor->checkTextFiles();
        // Now that the path is a 5-byte regular file under the 64-byte ceiling, the same row must
        // be uploaded exactly once.
        QCOMPARE(w.uploads, std::vector<std::int64_t>{id});
    }

    // lchown to another user's id needs root, so the test skips otherwise.
    void downloadThroughSomeoneElsesLinkIsRefused() {
        if (::geteuid() != 0)
            QSKIP("needs root to make a link owned by another user");
        World w;
        const std::string real = w.path("real.txt"), link = w.path("link.txt");
        // The link is made before real.txt exists, so any file at `real` afterwards could only
        // have been written through the link.
        QVERIFY(::symlink(real.c_str(), link.c_str()) == 0);
        // lchown changes the owner of the link itself, not of its target, so only the link counts
        // as another user's.
        QVERIFY(::lchown(link.c_str(), 4242, 4242) == 0);
        w.shell.web["/remote/x.txt"] = "remote bytes";
        // WithLinks 2 marks a download row: the monitor fetches WebSite and writes the body to
        // FilePart, here the link.
        const auto id = w.shell.db.addMain({{"FileName", "x.txt"},
                                            {"WithLinks", 2},
                                            {"FilePart", link},
                                            {"WebSite", "http://files.example.test/remote/x.txt"}});
        w.monitor->checkTextFiles();
        // A refused download writes nothing through the link and records nothing as seen.
        QVERIFY(!QFile::exists(QString::fromStdString(real))); // nothing written through it
        QVERIFY(!w.shell.st.lastContent.count(id));
        // The user's own link is followed.
        QVERIFY(::lchown(link.c_str(), 0, 0) == 0);
        w.monitor->checkTextFiles();
        QFile f(QString::fromStdString(real));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("remote bytes"));
        // After the download the target holds the remote bytes, and the link is still a link
        // rather than a regular file put in its place.
        QVERIFY(QFileInfo(QString::fromStdString(link)).isSymLink());
    }
};

QTEST_MAIN(ServersMonitorTest)
#include "monitor_test.moc"
