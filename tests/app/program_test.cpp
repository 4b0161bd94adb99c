// The installed vantora as a process, in a temporary home on the offscreen platform: a second
// instance ends at once without touching anything, SIGTERM and SIGHUP save and hand over like
// "Close", the compactor leaves the catalogue at rest, and a missing catalogue ends start-up
// with the engine's text and a failure status.
#include "catalogue/store/store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// A file that cannot be opened reads as an empty array, so a missing file and an empty one compare
// the same; callers that care about existence check it separately.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A snapshot of a folder: each file's name, size and modification time.
QStringList snapshot(const QString& dir) {
    QStringList out;
    // QDir::Hidden brings in dotfiles, and sorting by name keeps two snapshots of an unchanged
    // folder equal line by line; subfolders are not listed, and the millisecond modification time
    // makes a rewrite with the same size show up as a change.
    for (const QFileInfo& fi : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
        out << fi.fileName() + u' ' + QString::number(fi.size()) + u' ' +
                   QString::number(fi.lastModified().toMSecsSinceEpoch());
    return out;
}

} // namespace

// QtTest runs the private slots in declaration order against one object, and later slots depend on
// earlier ones: the settings folder under config_ first exists only after runsOnceAndEndsOnSigterm
// has started the program.
class ProgramTest : public QObject {
    Q_OBJECT

    QString prefix_;
    // Everything the runs create lives under this folder and is removed with the test object.
    QTemporaryDir home_;
    // config_ is the settings folder under XDG_CONFIG_HOME; start_ is the working folder that
    // holds the catalogue copy.
    QString config_, start_;
    QProcessEnvironment env_;

    QString bin(const char* name) const { return prefix_ + QStringLiteral("/bin/") + name; }
    QString system(const char* name) const {
        return prefix_ + QStringLiteral("/lib/vantora/") + name;
    }

    // A QVERIFY failure here returns only from this helper, so the calling slot keeps running
    // after a failed start, but the test is already marked as failed.
    void startIn(QProcess& p, const QString& folder) {
        p.setProcessEnvironment(env_);
        p.setWorkingDirectory(folder);
        // The program gets no arguments; it finds the catalogue through the working folder, as
        // missingCatalogueEndsWithTheEnginesText shows.
        p.start(bin("vantora"), {});
        QVERIFY(p.waitForStarted(5000));
    }

  private slots:
    void initTestCase() {
        // An empty VT_PREFIX or a missing binary skips every slot, because QSKIP in initTestCase
        // skips the whole case.
        prefix_ = qEnvironmentVariable("VT_PREFIX");
        if (prefix_.isEmpty() || !QFileInfo::exists(bin("vantora")))
            QSKIP("the installed program is not there (scripts/build installs it)");
        QVERIFY(home_.isValid());
        const QString h = home_.path();
        config_ = h + QStringLiteral("/config/vantora");
        start_ = h + QStringLiteral("/data");
        QDir().mkpath(start_);
        QDir().mkpath(h + QStringLiteral("/runtime"));
        // XDG_RUNTIME_DIR is expected to be owner-only (0700), and Qt warns about a runtime folder
        // with other permissions.
        QFile::setPermissions(h + QStringLiteral("/runtime"), QFileDevice::ReadOwner |
                                                                  QFileDevice::WriteOwner |
                                                                  QFileDevice::ExeOwner);
        // The system environment is kept so PATH and library paths still work; only the home, XDG
        // and temporary folders are moved, so the user's real settings are never read or written.
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("HOME"), h);
        env_.insert(QStringLiteral("XDG_CONFIG_HOME"), h + QStringLiteral("/config"));
        env_.insert(QStringLiteral("XDG_DATA_HOME"), h + QStringLiteral("/share"));
        env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), h + QStringLiteral("/runtime"));
        env_.insert(QStringLiteral("TMPDIR"), h);
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env_.insert(QStringLiteral("VT_VTENC_WAIT_MS"), QStringLiteral("1500"));
        // With the display variables removed, the offscreen platform is the only one the program
        // can use.
        env_.remove(QStringLiteral("DISPLAY"));
        env_.remove(QStringLiteral("WAYLAND_DISPLAY"));

        QProcess reg;
        reg.setProcessEnvironment(env_);
        reg.start(system("regsvr32"), {QStringLiteral("-s"), system("libvtdao.so")});
        // Registration must finish with exit code 0 before any slot starts the program.
        QVERIFY(reg.waitForFinished(20000));
        QCOMPARE(reg.exitCode(), 0);
        QVERIFY(QFile::copy(prefix_ + QStringLiteral("/share/vantora/VT.dat"),
                            start_ + QStringLiteral("/VT.dat")));
        // The copy gets owner read and write, so the program can rewrite the catalogue in place.
        QFile::setPermissions(start_ + QStringLiteral("/VT.dat"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    void runsOnceAndEndsOnSigterm() {
        const QByteArray atRest = readAll(start_ + QStringLiteral("/VT.dat"));
        // The catalogue must be at rest, without a header, both before the run and after the
        // compactor has finished.
        QVERIFY(!vt::catalogue::hasHeader({atRest.constData(), std::size_t(atRest.size())}));

        QProcess first;
        startIn(first, start_);
        // The first start writes the default settings while the window loads.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(config_ + QStringLiteral("/vantora.ini")),
                                 20000);
        // The settings file appears while the window loads, so this wait gives the first instance
        // time to settle before it is checked.
        QTest::qWait(500);
        QCOMPARE(first.state(), QProcess::Running);

        // The second instance must exit with status 0 and leave both folders identical, down to
        // each file's modification time.
        const QStringList configBefore = snapshot(config_);
        const QStringList dataBefore = snapshot(start_);
        QProcess second;
        startIn(second, start_);
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(snapshot(config_), configBefore);
        QCOMPARE(snapshot(start_), dataBefore);

        ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(20000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        // On SIGTERM the program writes the settings it holds, here the defaults, as six CRLF
        // lines.
        QCOMPARE(readAll(config_ + QStringLiteral("/vantora.ini")),
                 QByteArray("Startup=0\r\nHostName=0\r\nCableModem=0\r\nNotify=0\r\nAutoView=0\r\n"
                            "Clock=0\r\n"));
        // The hand-off file names the catalogue's folder until the compactor has run.
        QCOMPARE(readAll(config_ + QStringLiteral("/vt.tem")),
                 (QDir(start_).canonicalPath() + QStringLiteral("\r\n")).toLocal8Bit());
        // vt.tem holds the canonical path because the temporary home may sit behind a symbolic
        // link; its removal within 30 s is the sign that the compactor has run.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(config_ + QStringLiteral("/vt.tem")), 30000);
        const QByteArray after = readAll(start_ + QStringLiteral("/VT.dat"));
        QVERIFY(!after.isEmpty());
        QVERIFY(!vt::catalogue::hasHeader({after.constData(), std::size_t(after.size())}));
    }

    // This slot reuses the settings folder and catalogue left by the previous slot.
    void sigintSavesWhatTheSettingsFileGave() {
        // A settings file with LF line ends and a wrong key comes back whole and correct.
        {
            QFile f(config_ + QStringLiteral("/vantora.ini"));
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("Startup=0\nHost=1\nCableModem=1\nNotify=0\nAutoView=0\nClock=2\n");
        }
        // vantora.ini exists before the start, so the slot waits for vantora.lock as the sign of a
        // running instance.
        QProcess p;
        startIn(p, start_);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(config_ + QStringLiteral("/vantora.lock")),
                                 20000);
        QTest::qWait(1000);
        QCOMPARE(p.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        // Values are taken by position, so "Host=1" still sets HostName, and the file comes back
        // with the right key and CRLF ends.
        QCOMPARE(readAll(config_ + QStringLiteral("/vantora.ini")),
                 QByteArray("Startup=0\r\nHostName=1\r\nCableModem=1\r\nNotify=0\r\nAutoView=0\r\n"
                            "Clock=2\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(config_ + QStringLiteral("/vt.tem")), 30000);
    }

    void sighupEndsThroughTheShutdown() {
        // A closed terminal or session (SIGHUP) saves and hands over like SIGTERM.
        QFile::remove(config_ + QStringLiteral("/vantora.ini"));
        QProcess p;
        startIn(p, start_);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(config_ + QStringLiteral("/vantora.ini")),
                                 20000);
        QTest::qWait(1000);
        QCOMPARE(p.state(), QProcess::Running);
        // The file is removed once the program is running, so its reappearance after SIGHUP shows
        // the shutdown path wrote it.
        QFile::remove(config_ + QStringLiteral("/vantora.ini"));
        ::kill(static_cast<pid_t>(p.processId()), SIGHUP);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(QFileInfo::exists(config_ + QStringLiteral("/vantora.ini")));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(config_ + QStringLiteral("/vt.tem")), 30000);
    }

    void catalogueHeldByAnotherProgramIsReported() {
        QProcess first;
        startIn(first, start_);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(config_ + QStringLiteral("/vantora.lock")),
                                 20000);
        QTest::qWait(1000);
        // Another user's settings (another home), the same catalogue.
        QTemporaryDir other;
        QProcess second;
        // With its own XDG_CONFIG_HOME the second instance is not stopped as a repeat start and
        // reaches the catalogue the first one holds.
        QProcessEnvironment env = env_;
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), other.path());
        second.setProcessEnvironment(env);
        second.setWorkingDirectory(start_);
        second.start(bin("vantora"), {});
        QVERIFY(second.waitForFinished(20000));
        // The second instance must fail with a non-zero code and some text on stderr, write no
        // hand-off file in its own settings folder, and leave the first still running.
        QVERIFY(second.exitCode() != 0);
        QVERIFY(!second.readAllStandardError().trimmed().isEmpty());
        QVERIFY(!QFileInfo::exists(other.path() + QStringLiteral("/vantora/vt.tem")));
        QCOMPARE(first.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(20000));
        QCOMPARE(first.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(config_ + QStringLiteral("/vt.tem")), 30000);
    }

    void missingCatalogueEndsWithTheEnginesText() {
        QTemporaryDir empty;
        QProcess p;
        // The empty temporary folder has no VT.dat, so start-up must end with a failure.
        startIn(p, empty.path());
        QVERIFY(p.waitForFinished(20000));
        QVERIFY(p.exitCode() != 0);
        const QByteArray err = p.readAllStandardError();
        // On failure, QVERIFY2 prints the whole stderr text.
        QVERIFY2(err.contains("VT.dat"), err.constData());
        QVERIFY(!QFileInfo::exists(empty.path() + QStringLiteral("/VT.dat")));
    }
};

QTEST_GUILESS_MAIN(ProgramTest)
#include "program_test.moc"
