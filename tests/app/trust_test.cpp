// The installed programs (vantora --headless, vtenc, vantora-catalogue) against what another
// local user, a killed run or a stray FIFO leaves in their places: folders and files that others
// could steer are refused by each program with the fix named; a catalogue sealed with the
// built-in password is never adopted once the user has a key (only 'adopt' does it); the first
// start says where the new key is (log and desktop notification); a FIFO at any small file the
// programs read holds none of them; leftovers of interrupted writes go at the next run; a failed
// open leaves the catalogue byte for byte as it was.
#include "catalogue/store/store.h"

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Ran {
    bool finished = false; // false: still running after the wait (it was killed)
    int exitCode = -1;
    QString out, err;
};

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// The server side of org.freedesktop.Notifications: records what arrives.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    QStringList bodies;

  public slots:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int) {
        bodies << summary + u'\n' + body;
        return static_cast<uint>(bodies.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
};

} // namespace

class TrustTest : public QObject {
    Q_OBJECT

    QString prefix_;
    std::unique_ptr<QTemporaryDir> home_;
    QProcessEnvironment env_;
    QString h_, start_, config_, data_, logFile_;

    QString bin(const char* name) const { return prefix_ + QStringLiteral("/bin/") + name; }
    QString catalogue() const { return start_ + QStringLiteral("/VT.dat"); }
    QString keyFile() const { return config_ + QStringLiteral("/catalogue.key"); }
    // The log file as it stands ("" while it is not a regular file: a FIFO is never opened).
    QString log() const {
        return QFileInfo(logFile_).isFile() && !QFileInfo(logFile_).isSymLink()
                   ? QString::fromUtf8(bytesOf(logFile_))
                   : QString();
    }

    // Runs program in the start folder and waits up to ms for its end.
    Ran run(const QString& program, const QStringList& args, int ms = 20000) {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.setWorkingDirectory(start_);
        p.start(program, args);
        Ran r;
        if (!p.waitForStarted(5000))
            return r;
        p.closeWriteChannel();
        r.finished = p.waitForFinished(ms);
        if (!r.finished) {
            p.kill();
            p.waitForFinished(5000);
        }
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }
    Ran tool(const QStringList& args) { return run(bin("vantora-catalogue"), args); }
    Ran vtenc() {
        writeFile(config_ + QStringLiteral("/vt.tem"), (start_ + QStringLiteral("\r\n")).toUtf8());
        return run(bin("vtenc"), {});
    }

    // vantora --headless: either it ends by itself (a refusal), or it gets as far as waiting for
    // work (an empty catalogue) and is then ended with SIGTERM, its compactor waited for.
    Ran vantora() {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.setWorkingDirectory(start_);
        p.start(bin("vantora"), {QStringLiteral("--headless")});
        Ran r;
        if (!p.waitForStarted(5000))
            return r;
        const QString waiting = QStringLiteral("headless.nothing_to_do");
        const int before = log().count(waiting);
        QString err;
        QElapsedTimer waited;
        waited.start();
        bool running = false;
        while (waited.elapsed() < 20000 && !running && p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(100);
            err += QString::fromLocal8Bit(p.readAllStandardError());
            running = log().count(waiting) > before || err.contains(waiting);
        }
        if (running) {
            ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
            r.finished = p.waitForFinished(20000);
            // Its compactor runs after it: done when the hand-off file and its lock are gone.
            for (waited.restart();
                 waited.elapsed() < 20000 &&
                 (QFileInfo::exists(config_ + QStringLiteral("/vt.tem")) ||
                  QFileInfo::exists(config_ + QStringLiteral("/vtenc.lock")));)
                QThread::msleep(50);
        } else {
            r.finished = p.waitForFinished(0) || p.state() == QProcess::NotRunning;
            if (!r.finished) {
                p.kill();
                p.waitForFinished(5000);
            }
        }
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        r.err = err + QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }

  private slots:
    void initTestCase() {
        prefix_ = qEnvironmentVariable("VT_PREFIX");
        if (prefix_.isEmpty() || !QFileInfo::exists(bin("vantora")))
            QSKIP("the installed programs are not there (scripts/build installs them)");
    }

    // Each test starts from a fresh home: the engine registered, the shipped catalogue copied
    // into the start folder, nothing else.
    void init() {
        home_ = std::make_unique<QTemporaryDir>();
        QVERIFY(home_->isValid());
        h_ = home_->path();
        start_ = h_ + QStringLiteral("/start");
        config_ = h_ + QStringLiteral("/config/vantora");
        data_ = h_ + QStringLiteral("/share/vantora");
        logFile_ = h_ + QStringLiteral("/.local/state/vantora/vantora.log");
        QVERIFY(QDir().mkpath(start_));
        QVERIFY(QDir().mkpath(h_ + QStringLiteral("/runtime")));
        ::chmod(QFile::encodeName(h_ + QStringLiteral("/runtime")).constData(), 0700);
        env_ = QProcessEnvironment::systemEnvironment();
        const std::pair<const char*, QString> vars[] = {
            {"HOME", h_},
            {"XDG_CONFIG_HOME", h_ + QStringLiteral("/config")},
            {"XDG_DATA_HOME", h_ + QStringLiteral("/share")},
            {"XDG_RUNTIME_DIR", h_ + QStringLiteral("/runtime")},
            {"TMPDIR", h_},
            {"QT_QPA_PLATFORM", QStringLiteral("offscreen")},
            {"VT_VTENC_WAIT_MS", QStringLiteral("200")},
        };
        for (const auto& [name, value] : vars)
            env_.insert(QString::fromLatin1(name), value);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_STATE_HOME", "NOTIFY_SOCKET",
                                 "DBUS_SESSION_BUS_ADDRESS"})
            env_.remove(QString::fromLatin1(name));
        QProcess reg;
        reg.setProcessEnvironment(env_);
        reg.start(prefix_ + QStringLiteral("/lib/vantora/regsvr32"),
                  {QStringLiteral("-s"), prefix_ + QStringLiteral("/lib/vantora/libvtdao.so")});
        QVERIFY(reg.waitForFinished(20000));
        QCOMPARE(reg.exitCode(), 0);
        QVERIFY(QFile::copy(prefix_ + QStringLiteral("/share/vantora/VT.dat"), catalogue()));
        ::chmod(QFile::encodeName(catalogue()).constData(), 0600);
        QVERIFY(QDir().mkpath(config_));
        ::chmod(QFile::encodeName(config_).constData(), 0700);
    }

    // Every program refuses a place that another user owns or may write, names it and the fix,
    // and leaves the catalogue as it was.
    void placesOthersCouldSteerAreRefusedByEveryProgram() {
        const QByteArray before = bytesOf(catalogue());
        const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
        struct Case {
            const char* name;
            QString place;
            unsigned mode;  // 0: keep the mode
            bool otherUser; // given away (needs root)
            const char* fix;
        };
        const Case cases[] = {
            {"catalogue folder writable by the group", start_, 0775, false, "chmod go-w"},
            {"catalogue folder writable by all (sticky)", start_, 01777, false, "chmod go-w"},
            {"catalogue folder of another user", start_, 0, true, "chown"},
            {"folder above it writable by all, not sticky", h_, 0777, false, "chmod +t"},
            {"folder above it of another user", h_, 0, true, "a folder of your own"},
            {"catalogue writable by others", catalogue(), 0606, false, "chmod go-w"},
            {"catalogue of another user", catalogue(), 0, true, "chown"},
            {"settings folder writable by others", config_, 0777, false, "chmod go-w"},
            {"data folder of another user", data_, 0, true, "chown"},
        };
        for (const Case& c : cases) {
            if (c.otherUser && ::geteuid() != 0)
                continue; // only root can give a file away
            const QByteArray place = QFile::encodeName(c.place);
            struct stat old {};
            QCOMPARE(::stat(place.constData(), &old), 0);
            const std::pair<const char*, std::function<Ran()>> programs[] = {
                {"vantora", [this] { return vantora(); }},
                {"vantora-catalogue", [this] { return tool({QStringLiteral("list")}); }},
                {"vtenc", [this] { return vtenc(); }},
            };
            for (const auto& [program, start] : programs) {
                if (c.mode)
                    ::chmod(place.constData(), c.mode);
                if (c.otherUser)
                    QCOMPARE(::chown(place.constData(), other, static_cast<gid_t>(-1)), 0);
                const Ran r = start();
                ::chmod(place.constData(), old.st_mode & 07777);
                QCOMPARE(::chown(place.constData(), old.st_uid, static_cast<gid_t>(-1)), 0);
                const QString what = QString::fromLatin1(c.name) + u' ' + program + u'\n' + r.err;
                QVERIFY2(r.finished, qPrintable(what));
                QVERIFY2(r.exitCode == 1, qPrintable(what));
                QVERIFY2(r.err.contains(c.place), qPrintable(what));
                QVERIFY2(r.err.contains(QString::fromLatin1(c.fix)), qPrintable(what));
                QCOMPARE(bytesOf(catalogue()), before);
            }
        }
    }

    // The first start makes the key and says once where it is (log and desktop notification);
    // a catalogue sealed with the built-in password put in its place afterwards is refused by
    // vantora and the catalogue tool alike, untouched, until 'adopt' takes it on purpose.
    void aSwappedCatalogueIsNeverAdoptedSilently() {
        QProcess bus;
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"),
                   QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        if (!bus.waitForStarted(5000))
            QSKIP("dbus-daemon is not installed");
        QVERIFY(bus.waitForReadyRead(10000));
        const QString address = QString::fromLatin1(bus.readLine()).trimmed();
        QDBusConnection server = QDBusConnection::connectToBus(address, QStringLiteral("server"));
        QVERIFY(server.isConnected());
        NotificationServer notifications;
        QVERIFY(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                                      &notifications, QDBusConnection::ExportAllSlots));
        QVERIFY(server.registerService(QStringLiteral("org.freedesktop.Notifications")));
        env_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);

        Ran first = vantora();
        QVERIFY2(first.finished && first.exitCode == 0, qPrintable(first.err));
        QVERIFY(QFileInfo::exists(keyFile()));
        QCOMPARE(log().count(QStringLiteral("catalogue.key_created path=") + keyFile()), 1);
        QCOMPARE(log().count(QStringLiteral("catalogue.resealed path=") + catalogue()), 1);
        QVERIFY(!log().contains(QString::fromLatin1(bytesOf(keyFile()).trimmed())));
        QTRY_COMPARE_WITH_TIMEOUT(notifications.bodies.size(), 1, 5000);
        QVERIFY2(notifications.bodies[0].contains(keyFile()), qPrintable(notifications.bodies[0]));
        QVERIFY2(notifications.bodies[0].contains(QStringLiteral("cannot be opened")),
                 qPrintable(notifications.bodies[0]));

        // Someone puts a catalogue sealed with the built-in password in the user's place.
        QVERIFY(QFile::remove(catalogue()));
        QVERIFY(QFile::copy(prefix_ + QStringLiteral("/share/vantora/VT.dat"), catalogue()));
        ::chmod(QFile::encodeName(catalogue()).constData(), 0600);
        const QByteArray swapped = bytesOf(catalogue());
        const Ran refused = vantora();
        QVERIFY2(refused.finished && refused.exitCode == 1, qPrintable(refused.err));
        QVERIFY2(refused.err.contains(QStringLiteral("vantora-catalogue adopt '") + catalogue()),
                 qPrintable(refused.err));
        QCOMPARE(bytesOf(catalogue()), swapped);
        QVERIFY(log().contains(QStringLiteral("catalogue.not_adopted path=") + catalogue()));
        const Ran listed = tool({QStringLiteral("list")});
        QCOMPARE(listed.exitCode, 1);
        QVERIFY2(listed.err.contains(QStringLiteral("vantora-catalogue adopt")),
                 qPrintable(listed.err));
        QCOMPARE(bytesOf(catalogue()), swapped);

        const Ran adopted = tool({QStringLiteral("adopt")});
        QVERIFY2(adopted.exitCode == 0, qPrintable(adopted.err));
        QCOMPARE(adopted.out,
                 QStringLiteral("sealed '%1' with your catalogue key\n").arg(catalogue()));
        QVERIFY(log().contains(QStringLiteral("catalogue.resealed path=") + catalogue() +
                               QStringLiteral(" reason=adopted")));
        QCOMPARE(tool({QStringLiteral("list")}).exitCode, 0);
        QCOMPARE(
            tool({QStringLiteral("adopt")}).out,
            QStringLiteral("'%1' is already sealed with your catalogue key\n").arg(catalogue()));
        QCOMPARE(log().count(QStringLiteral("catalogue.key_created")), 1);
        QCOMPARE(notifications.bodies.size(), 1);

        server.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
        bus.terminate();
        bus.waitForFinished(5000);
    }

    // A FIFO at any small file the programs read (or at the catalogue) never holds a program:
    // each refuses it with its name, or does without it.
    void aFifoAtAnyOfTheirFilesHoldsNoProgram() {
        QCOMPARE(vantora().exitCode, 0); // the first start: key, settings, log
        enum Program { Vantora, Tool, Vtenc };
        struct Case {
            QString file;
            std::vector<Program> programs;
            bool refused; // false: the program does without the file
        };
        const Case cases[] = {
            {keyFile(), {Vantora, Tool, Vtenc}, true},
            {config_ + QStringLiteral("/vantora.lock"), {Vantora, Tool}, true},
            {config_ + QStringLiteral("/vtenc.lock"), {Vtenc, Tool}, true},
            {config_ + QStringLiteral("/vt.tem"), {Vtenc}, true},
            {data_ + QStringLiteral("/components.ini"), {Vantora, Tool, Vtenc}, true},
            {catalogue(), {Vantora, Tool, Vtenc}, true},
            {config_ + QStringLiteral("/vantora.ini"), {Vantora}, false},
            {config_ + QStringLiteral("/vantora.conf"), {Vantora}, false},
            {logFile_, {Vantora, Tool}, false},
        };
        for (const Case& c : cases) {
            const QByteArray name = QFile::encodeName(c.file);
            const QString aside = c.file + QStringLiteral(".aside");
            if (QFileInfo::exists(c.file))
                QVERIFY(QFile::rename(c.file, aside));
            for (Program program : c.programs) {
                // vtenc reads the hand-off file written just before it starts.
                if (program == Vtenc && !c.file.endsWith(QStringLiteral("/vt.tem")))
                    writeFile(config_ + QStringLiteral("/vt.tem"),
                              (start_ + QStringLiteral("\r\n")).toUtf8());
                ::unlink(name.constData());
                QCOMPARE(::mkfifo(name.constData(), 0600), 0);
                const Ran r = program == Vantora ? vantora()
                              : program == Tool  ? tool({QStringLiteral("list")})
                                                 : run(bin("vtenc"), {});
                const QString what = c.file + QStringLiteral(" / program ") +
                                     QString::number(program) + u'\n' + r.err;
                QVERIFY2(r.finished, qPrintable(QStringLiteral("held: ") + what));
                if (c.refused) {
                    QVERIFY2(r.exitCode == 1, qPrintable(what));
                    QVERIFY2(r.err.contains(c.file), qPrintable(what));
                } else {
                    QVERIFY2(r.exitCode == 0, qPrintable(what));
                }
                QFile::remove(config_ + QStringLiteral("/vt.tem"));
            }
            ::unlink(name.constData());
            if (QFileInfo::exists(aside))
                QVERIFY(QFile::rename(aside, c.file));
        }
    }

    // New files of interrupted whole-file writes (a name, a dot before it, six characters after
    // it) go at the next start of the program that writes them; other names stay.
    void leftoversOfInterruptedWritesGoAtTheNextRun() {
        QCOMPARE(vantora().exitCode, 0); // the first start: the key; vtenc rests the catalogue
        QCOMPARE(tool({QStringLiteral("list")}).exitCode, 0); // in the engine's form again
        const QStringList vantoraWrites = {
            config_ + QStringLiteral("/.catalogue.key.AbC123"),
            config_ + QStringLiteral("/.vantora.ini.x1Y2z3"),
            config_ + QStringLiteral("/.vt.tem.000000"),
            config_ + QStringLiteral("/.vantora.conf.qwerty"),
            start_ + QStringLiteral("/.Vantoraip.txt.a1b2c3"),
        };
        const QStringList kept = {
            config_ + QStringLiteral("/catalogue.key.AbC123"),
            config_ + QStringLiteral("/.vantora.ini.toolong7"),
            start_ + QStringLiteral("/VT.dat.Zz9Zz9"),
        };
        for (const QString& f : vantoraWrites + kept)
            writeFile(f, "half written");
        // vtenc's own: the new file of a replacement it was killed in.
        const QString vtencWrites = start_ + QStringLiteral("/.VT.dat.Zz9Zz9");
        writeFile(vtencWrites, "a whole sealed catalogue");
        const Ran compacted = vtenc();
        QVERIFY2(compacted.exitCode == 0, qPrintable(compacted.err));
        QVERIFY(!QFileInfo::exists(vtencWrites));
        for (const QString& f : vantoraWrites + kept)
            QVERIFY2(QFileInfo::exists(f), qPrintable(f)); // not vtenc's to remove

        const Ran started = vantora();
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        for (const QString& f : vantoraWrites)
            QVERIFY2(!QFileInfo::exists(f), qPrintable(f));
        for (const QString& f : kept)
            QVERIFY2(QFileInfo::exists(f), qPrintable(f));
    }

    // A failed open (a lost or another key) and a command that fails after the open leave the
    // catalogue byte for byte as it was: here in its at-rest form, as vtenc leaves it.
    void aFailedOperationLeavesTheCatalogueByteForByte() {
        QCOMPARE(vantora().exitCode, 0); // the first start seals it with a key; vtenc rests it
        const QByteArray atRest = bytesOf(catalogue());
        QVERIFY(!vt::catalogue::hasHeader({atRest.constData(), std::size_t(atRest.size())}));
        const QByteArray key = bytesOf(keyFile());
        writeFile(keyFile(), QByteArray(64, 'a') + '\n');
        const Ran wrongKey = vantora();
        QCOMPARE(wrongKey.exitCode, 1);
        QVERIFY2(wrongKey.err.contains(QStringLiteral("is wrong")), qPrintable(wrongKey.err));
        QCOMPARE(bytesOf(catalogue()), atRest);
        QCOMPARE(tool({QStringLiteral("list")}).exitCode, 1);
        QCOMPARE(bytesOf(catalogue()), atRest);

        writeFile(keyFile(), key);
        const Ran missing = tool({QStringLiteral("show"), QStringLiteral("99")});
        QCOMPARE(missing.exitCode, 1);
        QCOMPARE(bytesOf(catalogue()), atRest);
        const QStringList names = QDir(start_).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(names, QStringList{QStringLiteral("VT.dat")});
    }
};

QTEST_GUILESS_MAIN(TrustTest)
#include "trust_test.moc"
