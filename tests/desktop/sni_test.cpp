// The tray icon as a desktop's panel sees it: on a private D-Bus session bus and a private X
// server (Xvfb), a minimal StatusNotifierWatcher (sni_watcher) stands for the panel. The
// program's tray must register as a StatusNotifierItem whose tooltip and menu follow the
// window. Skipped without dbus-daemon or Xvfb.
#include "app/desktop/tray.h"
#include "app/testing.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace vt;

namespace {

std::vector<pid_t> children;

// Starts argv with its standard output on outFd (-1: inherited); the process id, or -1.
pid_t spawn(const std::vector<std::string>& argv, int outFd) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid > 0)
        children.push_back(pid);
    return pid;
}

// The first line written to fd, waiting up to ms.
std::string firstLine(int fd, int ms) {
    std::string line;
    pollfd p{fd, POLLIN, 0};
    char c;
    while (::poll(&p, 1, ms) > 0 && ::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

QString watcherOutput; // the watcher's standard output file
bool environmentReady = false;

// A private bus, a private X server and the watcher; false when any is missing.
bool startEnvironment(const QString& folder) {
    int bus[2], x[2];
    if (::pipe(bus) != 0 || ::pipe(x) != 0)
        return false;
    if (spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
              bus[1]) < 0)
        return false;
    ::close(bus[1]);
    const std::string address = firstLine(bus[0], 10000);
    if (address.empty())
        return false;
    if (spawn({"Xvfb", "-displayfd", std::to_string(x[1]), "-nolisten", "tcp", "-screen", "0",
               "640x480x24", "-noreset"},
              -1) < 0)
        return false;
    ::close(x[1]);
    const std::string display = firstLine(x[0], 15000);
    if (display.empty())
        return false;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    setenv("DISPLAY", (":" + display).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_CURRENT_DESKTOP");
    watcherOutput = folder + QStringLiteral("/watcher.out");
    const int out =
        ::open(qPrintable(watcherOutput), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const char* watcher = std::getenv("VT_SNI_WATCHER");
    if (out < 0 || !watcher || spawn({watcher}, out) < 0)
        return false;
    ::close(out);
    // The watcher owns its name before the application looks for it.
    for (int i = 0; i < 100; ++i) {
        QFile f(watcherOutput);
        if (f.open(QIODevice::ReadOnly) && f.readAll().startsWith("ready"))
            return true;
        ::usleep(100 * 1000);
    }
    return false;
}

void stopEnvironment() {
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        ::kill(*it, SIGTERM);
        ::waitpid(*it, nullptr, 0);
    }
}

QStringList watcherLines() {
    QFile f(watcherOutput);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

bool watcherSaid(const QString& line) {
    return watcherLines().contains(line);
}

} // namespace

class SniTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        if (!environmentReady)
            QSKIP("no private D-Bus bus and X server here (dbus-daemon, Xvfb)");
    }

    void trayRegistersAndFollowsTheWindow() {
        testing::Fixture fx;
        fx.catalogue->table("Main").push_back({{"FileID", 1}, {"FileName", "a.html"}});
        fx.wire = [](Shell&, Parts&) {};
        Form1& form = fx.form();
        form.formLoad();
        desktop::Tray tray(form);

        QTRY_VERIFY_WITH_TIMEOUT(watcherLines().join(u'\n').contains("item "), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(watcherSaid("status Active"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(watcherSaid("tooltip Vantora / Inactive"), 10000);
        // Mnemonics are underscores on the bus; the separator has no label.
        QTRY_VERIFY_WITH_TIMEOUT(
            watcherSaid("menu _Show Vantora|_Activate|S_ynchronize Now|_Close"), 10000);

        form.control<QPushButton>("Command4")->setText("Deactivate");
        form.state().isOnline = true;
        form.control<QLabel>("Label28")->setText("Active,  Online");
        form.control<QLabel>("Label29")->setText("192.0.2.10");
        tray.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(
            watcherSaid("tooltip Vantora / Active, Online / Address: 192.0.2.10"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            watcherSaid("menu _Show Vantora|_Deactivate|S_ynchronize Now|_Close"), 10000);
    }

    void minimizeHidesToTheTrayOnlyWhenAsked() {
        testing::Fixture fx;
        fx.wire = [](Shell&, Parts&) {};
        Form1& form = fx.form();
        form.formLoad();
        desktop::Tray tray(form);
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        // The default: "Minimize" keeps the window (and its taskbar entry).
        conf::setCurrent(conf::Settings());
        form.showMinimized();
        QTest::qWait(300);
        QVERIFY(form.isVisible());

        form.showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        conf::setCurrent(conf::Settings::parse("[desktop]\nminimizeToTray=true\n"));
        form.showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 5000);
        tray.action("trayShow")->trigger();
        QVERIFY(form.isVisible());
        QVERIFY(!form.isMinimized());
        conf::setCurrent(conf::Settings());
    }
};

int main(int argc, char** argv) {
    QTemporaryDir folder;
    environmentReady = folder.isValid() && startEnvironment(folder.path());
    if (!environmentReady)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int status = 0;
    {
        QApplication app(argc, argv);
        SniTest test;
        status = QTest::qExec(&test, argc, argv);
        if (status != 0 || std::getenv("VT_SHOW_LOG"))
            qInfo().noquote() << "watcher said:\n" << watcherLines().join(u'\n');
    }
    stopEnvironment();
    return status;
}

#include "sni_test.moc"
