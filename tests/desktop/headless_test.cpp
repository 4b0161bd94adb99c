// The installed program as a user service would run it: "vantora --headless" in a network
// namespace with real servers (nginx, pyftpdlib, inetd's time service), with systemd's
// notification socket played by a datagram socket of the test. It must say READY, feed the
// watchdog, publish the page without anyone at a window, follow an address change, log every
// step (never the password) and end through the one shutdown on SIGTERM, saying STOPPING.
#include "catalogue/store/store.h"
#include "clock/clock.h"
#include "tests/peers/peers.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vt;

namespace {

const std::string kHome1 = "192.0.2.10", kHome2 = "198.51.100.7";
const std::string kServers = "192.0.2.80", kTime = "192.0.2.37";
const std::string kUser = "vtuser", kPass = "vt-secret-pass-7";
const std::string kAddress = "http://old.example.test:80/cam/";
const std::string kMyLink = "http://MY_COMPUTER:80/cam/";

std::string pageWith(const std::string& link) {
    return "<html><body><a href=\"" + link + "\">Camera</a></body></html>\r\n";
}

std::string hostsFile(const std::string& home, const std::string& name) {
    std::string h = "127.0.0.1\tlocalhost\n" + home + "\t" + name + " vthost\n" + kServers +
                    "\twww.example.test ftp.example.test\n" + kTime + "\t";
    for (int i = 1; i <= 37; ++i)
        h += clocksync::timeServerName(i) + " ";
    return h + "\n";
}

bool run(const std::vector<std::string>& argv) {
    QStringList args;
    for (std::size_t i = 1; i < argv.size(); ++i)
        args << QString::fromStdString(argv[i]);
    QProcess p;
    p.start(QString::fromStdString(argv[0]), args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

std::string webGet(const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(80);
    inet_pton(AF_INET, kServers.c_str(), &sa.sin_addr);
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        const std::string req = "GET " + path + "\r\n";
        if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
            char buf[4096];
            pollfd p{fd, POLLIN, 0};
            while (::poll(&p, 1, 5000) > 0) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                out.append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    ::close(fd);
    return out;
}

// systemd's side of the notification socket: a datagram socket whose messages a thread of its
// own collects as they come (as systemd does: a sender would block on a full socket).
class NotifySocket {
  public:
    explicit NotifySocket(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        reader_ = std::thread([this] {
            char buf[4096];
            pollfd p{fd_, POLLIN, 0};
            while (!stop_) {
                if (::poll(&p, 1, 100) <= 0)
                    continue;
                const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) {
                    std::lock_guard lock(m_);
                    messages_.emplace_back(buf, static_cast<std::size_t>(n));
                }
            }
        });
    }
    ~NotifySocket() {
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ready() const { return fd_ >= 0; }
    // Every message so far, in order (each one "KEY=VALUE" lines).
    std::vector<std::string> messages() {
        std::lock_guard lock(m_);
        return messages_;
    }
    int count(const std::string& line) {
        int n = 0;
        for (const std::string& m : messages())
            if (("\n" + m + "\n").find("\n" + line + "\n") != std::string::npos)
                ++n;
        return n;
    }

  private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<std::string> messages_;
    std::thread reader_;
};

bool waitFor(const std::function<bool()>& check, std::chrono::seconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (check())
            return true;
        std::this_thread::sleep_for(200ms);
    }
    return check();
}

class Headless : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* prefix = std::getenv("VT_PREFIX");
        if (!prefix || !fs::exists(fs::path(prefix) / "bin/vantora"))
            GTEST_SKIP()
                << "the installed program is missing (cmake --install build --prefix build/prefix)";
        if (!std::getenv("VT_NETNS_HOSTS"))
            GTEST_SKIP() << "not inside the test network namespace";
        root_ = dir_.path();
        // The minute shortened (VT_TIMER1_MS below) needs the test build of the program: the
        // installed one has no way to change it.
        prefix_ = peers::timedPrefix(prefix, root_, VT_TIMED_PROGRAM);
        ASSERT_NE(prefix_, "");
        www_ = root_ + "/www";
        start_ = root_ + "/start";
        for (const auto& d : {www_, start_, root_ + "/config", root_ + "/data", root_ + "/state",
                              root_ + "/tmp", root_ + "/runtime"})
            fs::create_directories(d);
        fs::permissions(root_ + "/runtime", fs::perms::owner_all);
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        setenv("XDG_STATE_HOME", (root_ + "/state").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ + "/runtime").c_str(), 1);
        setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
        // No display and no platform chosen: --headless must need neither.
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        setenv("VT_TIMER1_MS", "3000", 1);
        ASSERT_TRUE(peers::setHosts(hostsFile(kHome1, "homepc.example.test")));
        for (const auto& entry : fs::directory_iterator(prefix_ + "/lib/vantora"))
            if (entry.path().extension() == ".so")
                ASSERT_TRUE(run({prefix_ + "/lib/vantora/regsvr32", "-s", entry.path().string()}));
    }

    // The shipped empty catalogue with one page whose one link is marked for this computer, and
    // a remote file to keep a copy of.
    void makeCatalogue(const std::string& downloadAddress = "http://www.example.test/news.txt") {
        const std::string path = start_ + "/VT.dat";
        fs::copy_file(prefix_ + "/share/vantora/VT.dat", path);
        auto engine = catalogue::createEngine();
        ASSERT_TRUE(engine.ok()) << engine.error().text;
        auto password = catalogue::cataloguePassword();
        ASSERT_TRUE(password.ok());
        auto db = catalogue::openCatalogue(**engine, path, *password);
        ASSERT_TRUE(db.ok()) << db.error().text;
        auto rs = (*db)->openRecordset("Select * from Main", dao::RecordsetType::Dynaset);
        ASSERT_TRUE(rs.ok());
        const std::string page = pageWith(kAddress);
        ASSERT_TRUE((*rs)->addNew().ok());
        for (auto& [name, value] : std::vector<std::pair<const char*, dao::Value>>{
                 {"FileName", "cam.html"},
                 {"WithLinks", 0},
                 {"FilePart", page},
                 {"WebSite", "http://www.example.test/cam.html"},
                 {"FTPsite", "ftp.example.test"},
                 {"UsName", kUser},
                 {"Password", kPass}})
            ASSERT_TRUE((*rs)->setField(name, value).ok()) << name;
        ASSERT_TRUE((*rs)->update().ok());
        ASSERT_TRUE((*rs)->setBookmark((*rs)->lastModified()).ok());
        const std::int64_t id = (*rs)->field("FileID")->number();
        ASSERT_TRUE((*rs)->addNew().ok());
        for (auto& [name, value] :
             std::vector<std::pair<const char*, dao::Value>>{{"FileName", "news.txt"},
                                                             {"WithLinks", 2},
                                                             {"FilePart", start_ + "/news.txt"},
                                                             {"WebSite", downloadAddress}})
            ASSERT_TRUE((*rs)->setField(name, value).ok()) << name;
        ASSERT_TRUE((*rs)->update().ok());
        ASSERT_TRUE((*rs)->close().ok());
        auto links = (*db)->openRecordset("Select * from FileInfos", dao::RecordsetType::Dynaset);
        ASSERT_TRUE(links.ok());
        ASSERT_TRUE((*links)->addNew().ok());
        ASSERT_TRUE((*links)->setField("FileID", id).ok());
        ASSERT_TRUE((*links)
                        ->setField("LinkStart", static_cast<std::int64_t>(page.find(kAddress) + 1))
                        .ok());
        ASSERT_TRUE((*links)->setField("LinkEnd", static_cast<std::int64_t>(kAddress.size())).ok());
        ASSERT_TRUE((*links)->setField("MyLink", kMyLink).ok());
        ASSERT_TRUE((*links)->update().ok());
        ASSERT_TRUE((*links)->close().ok());
        ASSERT_TRUE((*db)->close().ok());
    }

    // "vantora --headless" in folder, with systemd's variables for the notification socket and
    // a watchdog of one second.
    void startHeadless(QProcess& program, const std::string& folder) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NOTIFY_SOCKET"),
                   QString::fromStdString(root_ + "/runtime/notify"));
        env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("1000000"));
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(QString::fromStdString(folder));
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.setStandardOutputFile(QString::fromStdString(root_ + "/output"));
        program.start(QString::fromStdString(prefix_ + "/bin/vantora"),
                      {QStringLiteral("--headless")});
        ASSERT_TRUE(program.waitForStarted(10000));
    }

    void TearDown() override {
        if (HasFailure() || std::getenv("VT_SHOW_LOG"))
            std::cerr << "--- output ---\n"
                      << peers::readFile(root_ + "/output") << "--- log ---\n"
                      << logText() << "--- end ---\n";
    }
    std::string logText() { return peers::readFile(root_ + "/state/vantora/vantora.log"); }

    peers::TempDir dir_;
    std::string prefix_, root_, www_, start_;
};

TEST_F(Headless, ReadyWatchdogPublishesLogsAndStopsOnSigterm) {
    // Cable modem (the computer is always connected), clock not set; not active at start: the
    // headless program activates by itself.
    ASSERT_TRUE(peers::writeFile(root_ + "/config/vantora/vantora.ini",
                                 "Startup=0\r\nHostName=0\r\nCableModem=1\r\nNotify=1\r\n"
                                 "AutoView=1\r\nClock=0\r\n"));
    makeCatalogue();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(peers::writeFile(www_ + "/cam.html", pageWith(kAddress)));
    ASSERT_TRUE(peers::writeFile(www_ + "/news.txt", "news 1"));
    peers::Nginx web(kServers, 80, www_);
    peers::FtpServer ftp(kServers, 21, kUser, kPass, www_);
    peers::TimeService time(kTime);
    ASSERT_TRUE(web.ready() && ftp.ready() && time.ready());

    NotifySocket notify(root_ + "/runtime/notify");
    ASSERT_TRUE(notify.ready());
    QProcess program;
    startHeadless(program, start_);
    // WATCHDOG_PID is not set, so every process of the test's would accept it; the program
    // must feed the watchdog from its own loop.
    EXPECT_TRUE(waitFor([&] { return notify.count("READY=1") == 1; }, 30s));
    EXPECT_TRUE(waitFor(
        [&] { return webGet("/cam.html") == pageWith("http://" + kHome1 + ":80/cam/"); }, 60s))
        << webGet("/cam.html");
    EXPECT_TRUE(waitFor([&] { return notify.count("WATCHDOG=1") >= 3; }, 10s));
    // systemctl status shows what the window's status panel would.
    EXPECT_TRUE(waitFor(
        [&] {
            for (const std::string& m : notify.messages())
                if (m.starts_with("STATUS=Active, Online; address " + kHome1 + "; last update "))
                    return true;
            return false;
        },
        10s));

    EXPECT_TRUE(waitFor([&] { return peers::readFile(start_ + "/news.txt") == "news 1"; }, 30s));

    // The remote file changes: its new copy is saved and logged; "Notify me" and "Auto View"
    // are on, yet no window opens and no viewer starts (the program keeps running).
    ASSERT_TRUE(peers::writeFile(www_ + "/news.txt", "news 2"));
    EXPECT_TRUE(waitFor([&] { return peers::readFile(start_ + "/news.txt") == "news 2"; }, 30s));

    // The address changes: the page follows, unattended.
    ASSERT_TRUE(run({"/sbin/ip", "addr", "add", kHome2 + "/32", "dev", "lo"}) ||
                run({"/usr/sbin/ip", "addr", "add", kHome2 + "/32", "dev", "lo"}) ||
                run({"/bin/ip", "addr", "add", kHome2 + "/32", "dev", "lo"}));
    ASSERT_TRUE(peers::setHosts(hostsFile(kHome2, "homepc2.example.test")));
    (void)(run({"/sbin/ip", "addr", "del", kHome1 + "/32", "dev", "lo"}) ||
           run({"/bin/ip", "addr", "del", kHome1 + "/32", "dev", "lo"}));
    EXPECT_TRUE(waitFor(
        [&] { return webGet("/cam.html") == pageWith("http://" + kHome2 + ":80/cam/"); }, 60s))
        << webGet("/cam.html");

    program.terminate(); // SIGTERM, as systemctl stop sends
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // The last datagram may still be on its way to the reader thread when the program has ended.
    EXPECT_TRUE(waitFor([&] { return notify.count("STOPPING=1") == 1; }, 5s));
    // The one shutdown ran: the settings were written back.
    EXPECT_EQ(peers::readFile(root_ + "/config/vantora/vantora.ini"),
              "Startup=0\r\nHostName=0\r\nCableModem=1\r\nNotify=1\r\nAutoView=1\r\nClock=0\r\n");

    const std::string logPath = root_ + "/state/vantora/vantora.log";
    struct stat st {};
    ASSERT_EQ(::stat(logPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string log = logText();
    for (const std::string& event : std::vector<std::string>{
             "vantora.started", "mode=headless", "cycle.activate", "address.found",
             "source=name", "address.reverse_name", "page.checked", "file.uploaded",
             "bytes=", "page.republished", "address.changed", "address=" + kHome2, "clock.query",
             "vantora.shutdown", "vantora.stopped", "file.checked file=news.txt bytes=6",
             "file.downloaded file=" + start_ + "/news.txt bytes=6"})
        EXPECT_NE(log.find(event), std::string::npos) << event;
    EXPECT_EQ(log.find(kPass), std::string::npos) << "the password reached the log";
    EXPECT_EQ(log.find("<html>"), std::string::npos) << "page text reached the log";
}

// A download cut short leaves nothing behind: SIGTERM while it waits removes its part file, and
// a start removes what a killed run left beside a download location (the user's own regular
// files of the program's pattern only).
TEST_F(Headless, DownloadPartFilesGoOnSigtermAndAtStart) {
    ASSERT_TRUE(peers::writeFile(root_ + "/config/vantora/vantora.ini",
                                 "Startup=0\r\nHostName=0\r\nCableModem=1\r\nNotify=0\r\n"
                                 "AutoView=0\r\nClock=0\r\n"));
    // The remote file's server sends the file's beginning and then waits: the download waits
    // with its part file.
    ASSERT_TRUE(peers::setHosts(hostsFile(kHome1, "homepc.example.test") + kTime +
                                "\tslow.example.test\n"));
    makeCatalogue("http://slow.example.test/news.txt");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(peers::writeFile(www_ + "/cam.html", pageWith(kAddress)));
    peers::Nginx web(kServers, 80, www_);
    peers::FtpServer ftp(kServers, 21, kUser, kPass, www_);
    peers::ScriptedPeer slow(kTime, 80, peers::ScriptedPeer::Mode::Stall,
                            "the beginning of the news");
    ASSERT_TRUE(web.ready() && ftp.ready() && slow.ready());

    const auto at = [this](const std::string& name) { return start_ + "/" + name; };
    ASSERT_TRUE(peers::writeFile(at("news.txt.vtpart-Ab1Cd2"), "left by a killed run"));
    ASSERT_TRUE(peers::writeFile(at("news.txt.vtpart-Theirs"), "another user's"));
    ASSERT_EQ(::chown(at("news.txt.vtpart-Theirs").c_str(), 4243, 4243), 0);
    fs::create_directory(at("news.txt.vtpart-Folder"));
    fs::create_symlink(at("news.txt.vtpart-Ab1Cd2"), at("news.txt.vtpart-Link12"));
    ASSERT_TRUE(peers::writeFile(at("news.txt.vtpart-toolong"), "not of the pattern"));
    ASSERT_TRUE(peers::writeFile(at("other.txt.vtpart-Ab1Cd2"), "not beside a download"));
    const auto parts = [this] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(start_))
            if (e.path().filename().string().find(".vtpart-") != std::string::npos)
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> kept{"news.txt.vtpart-Folder", "news.txt.vtpart-Link12",
                                        "news.txt.vtpart-Theirs", "news.txt.vtpart-toolong",
                                        "other.txt.vtpart-Ab1Cd2"};

    QProcess program;
    startHeadless(program, start_);
    // The download has begun: its own part file stands beside the others.
    EXPECT_TRUE(
        waitFor([&] { return parts().size() == kept.size() + 1 && slow.connections() > 0; }, 60s));
    EXPECT_FALSE(fs::exists(at("news.txt.vtpart-Ab1Cd2")));
    EXPECT_NE(logText().find("download.leftover_removed path=" + at("news.txt.vtpart-Ab1Cd2")),
              std::string::npos);
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(parts(), kept);
    EXPECT_FALSE(fs::exists(at("news.txt")));
}

// Without a display, with or without windows, standard error holds only the program's own
// messages: nothing of Qt's about what the offscreen platform cannot do, and no tray made
// where the platform has none.
TEST_F(Headless, StartsWithoutQtWarningsOnTheOffscreenPlatform) {
    fs::copy_file(prefix_ + "/share/vantora/VT.dat", start_ + "/VT.dat");
    int runs = 0;
    for (const bool windows : {false, true}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (windows)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(QString::fromStdString(start_));
        program.setStandardErrorFile(QString::fromStdString(root_ + "/stderr"));
        program.start(QString::fromStdString(prefix_ + "/bin/vantora"),
                      windows ? QStringList{} : QStringList{QStringLiteral("--headless")});
        ASSERT_TRUE(program.waitForStarted(10000));
        ++runs;
        const auto started = [&] {
            const std::string log = logText();
            int n = 0;
            for (auto at = log.find("vantora.started"); at != std::string::npos;
                 at = log.find("vantora.started", at + 1))
                ++n;
            return n == runs;
        };
        EXPECT_TRUE(waitFor(started, 30s));
        EXPECT_FALSE(program.waitForFinished(1500)) << "it must wait for SIGTERM";
        program.terminate();
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_EQ(peers::readFile(root_ + "/stderr"), "") << (windows ? "windows" : "headless");
    }
    EXPECT_EQ(logText().find("systemTrayWindowChanged"), std::string::npos);
}

TEST_F(Headless, WithNothingToPublishItWaitsAndAMissingCatalogueFails) {
    // The shipped empty catalogue: ready, nothing to activate (said in the log and the status),
    // running until SIGTERM.
    fs::copy_file(prefix_ + "/share/vantora/VT.dat", start_ + "/VT.dat");
    NotifySocket notify(root_ + "/runtime/notify");
    ASSERT_TRUE(notify.ready());
    {
        QProcess program;
        startHeadless(program, start_);
        EXPECT_TRUE(waitFor([&] { return notify.count("READY=1") == 1; }, 30s));
        EXPECT_TRUE(waitFor(
            [&] { return notify.count("STATUS=inactive: the catalogue has no files") == 1; }, 10s));
        EXPECT_FALSE(program.waitForFinished(1500)) << "it must wait for SIGTERM";
        program.terminate();
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_TRUE(waitFor([&] { return notify.count("STOPPING=1") == 1; }, 5s));
        EXPECT_NE(logText().find("warning headless.nothing_to_do"), std::string::npos);
    }
    // No catalogue in the folder: start-up fails with the engine's text (status 1, which
    // systemd's Restart=on-failure retries), never saying READY.
    const std::string empty = root_ + "/empty";
    fs::create_directories(empty);
    QProcess failing;
    startHeadless(failing, empty);
    ASSERT_TRUE(failing.waitForFinished(30000));
    EXPECT_EQ(failing.exitCode(), 1);
    EXPECT_EQ(notify.count("READY=1"), 1) << "only the first run was ready";
    EXPECT_NE(peers::readFile(root_ + "/output").find("VT.dat"), std::string::npos);
    EXPECT_NE(logText().find("error vantora.start_failed"), std::string::npos);
}

} // namespace
