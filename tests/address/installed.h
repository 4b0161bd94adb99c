// The installed program with one published page, for the tests and the benchmark that run it
// whole inside a namespace: folders, component registration, the catalogue (one page with one
// marked link "http://MY_COMPUTER:8080/cam.html", published to ftp.example.test), the settings
// files, and the servers (nginx on port 80 whose root is the FTP home, pyftpdlib, the time
// service). Header-only; every step says what failed.
#pragma once

#include "catalogue/store/store.h"
#include "clock/clock.h"
#include "tests/peers/peers.h"

#include <QProcess>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vt::installed {

inline const std::string kServers = "192.0.2.80", kTime = "192.0.2.37";
inline const std::string kUser = "vtuser", kPass = "vt-pass-1";
inline const std::string kStored =
    "<html><a href=\"http://old.example.test:8080/cam.html\">cam</a></html>\r\n";

inline bool run(const std::vector<std::string>& argv) {
    QStringList args;
    for (std::size_t i = 1; i < argv.size(); ++i)
        args << QString::fromStdString(argv[i]);
    QProcess p;
    p.start(QString::fromStdString(argv[0]), args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The hosts file: the computer's name on 127.0.1.1 (a stock desktop), the given lines, the
// servers' names, every time server's name.
inline std::string hostsFile(const std::string& own) {
    std::string h = "127.0.0.1\tlocalhost\n127.0.1.1\tvthost\n" + own + kServers +
                    "\twww.example.test ftp.example.test\n" + kTime + "\t";
    for (int i = 1; i <= 37; ++i)
        h += clocksync::timeServerName(i) + " ";
    return h + "\n";
}

// Whether the page at path has its link pointing at host.
inline bool shows(const std::string& path, const std::string& host) {
    return peers::readFile(path).find("http://" + host + ":8080/cam.html") != std::string::npos;
}

class Program {
  public:
    // How many pages the catalogue publishes, set before setUp: index.html, then page2.html,
    // page3.html ... (all alike, in FileID order, so the cycle publishes the last one last).
    int pages = 1;

    // "" when everything is ready, else what failed.
    std::string setUp(const std::string& prefix, const std::string& hostsOwnLines,
                      const std::string& conf) {
        namespace fs = std::filesystem;
        prefix_ = prefix;
        root_ = dir_.path();
        www_ = root_ + "/www";
        start_ = root_ + "/start";
        for (const auto& d : {www_, start_, root_ + "/config/vantora", root_ + "/data",
                              root_ + "/tmp", root_ + "/runtime"})
            fs::create_directories(d);
        fs::permissions(root_ + "/runtime", fs::perms::owner_all);
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        setenv("XDG_STATE_HOME", (root_ + "/state").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ + "/runtime").c_str(), 1);
        setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (!peers::setHosts(hostsFile(hostsOwnLines)))
            return "the hosts file cannot be written (run through netns-run)";
        for (const auto& entry : fs::directory_iterator(prefix + "/lib/vantora"))
            if (entry.path().extension() == ".so" &&
                !run({prefix + "/lib/vantora/regsvr32", "-s", entry.path().string()}))
                return "registration of " + entry.path().string() + " failed";
        if (std::string e = makeCatalogue(); !e.empty())
            return e;
        peers::writeFile(root_ + "/config/vantora/vantora.ini",
                         "Startup=1\r\nHostName=0\r\nCableModem=1\r\nNotify=0\r\nAutoView=0\r\n"
                         "Clock=0\r\n");
        peers::writeFile(root_ + "/config/vantora/vantora.conf", conf);
        for (int i = 1; i <= pages; ++i)
            peers::writeFile(www_ + "/" + pageName(i), kStored);
        web_ = std::make_unique<peers::Nginx>(kServers, 80, www_);
        ftp_ = std::make_unique<peers::FtpServer>(kServers, 21, kUser, kPass, www_);
        time_ = std::make_unique<peers::TimeService>(kTime);
        if (!web_->ready() || !ftp_->ready() || !time_->ready())
            return "the servers did not start";
        return {};
    }

    bool start(const QStringList& args = {}) {
        program_.setWorkingDirectory(QString::fromStdString(start_));
        program_.setProcessChannelMode(QProcess::MergedChannels);
        program_.setStandardOutputFile(QString::fromStdString(root_ + "/vantora.log"),
                                       QIODevice::Append);
        program_.start(QString::fromStdString(prefix_ + "/bin/vantora"), args);
        return program_.waitForStarted(10000);
    }
    // Ends the program at once (SIGKILL), as a crash or a power cut would.
    void kill() {
        program_.kill();
        program_.waitForFinished(10000);
    }
    // The folder the program starts in (it holds VT.dat).
    const std::string& startFolder() const { return start_; }
    // The web server's requests so far (each minute cycle's page check is one).
    std::vector<std::string> webRequests() const { return web_ ? web_->accessLog() : std::vector<std::string>{}; }
    void stop() {
        if (program_.state() == QProcess::NotRunning)
            return;
        program_.terminate();
        if (!program_.waitForFinished(20000))
            program_.kill();
    }
    ~Program() { stop(); }

    // Polls the FTP server's copy of the page (index.html unless named) until its link shows
    // host, within bound.
    bool waitForPage(const std::string& host, std::chrono::milliseconds bound,
                     const std::string& path = "") const {
        const std::string file = path.empty() ? page() : path;
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            if (shows(file, host))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return shows(file, host);
    }
    std::string page() const { return www_ + "/index.html"; }
    // The server's copy of the n-th page (1 is index.html).
    std::string page(int n) const { return www_ + "/" + pageName(n); }
    static std::string pageName(int n) {
        return n == 1 ? "index.html" : "page" + std::to_string(n) + ".html";
    }
    // What the program wrote on standard error, then its log file.
    std::string log() const {
        return peers::readFile(root_ + "/vantora.log") +
               peers::readFile(root_ + "/state/vantora/vantora.log");
    }

  private:
    std::string makeCatalogue() {
        const std::string path = start_ + "/VT.dat";
        std::filesystem::copy_file(prefix_ + "/share/vantora/VT.dat", path);
        auto engine = catalogue::createEngine();
        auto password = catalogue::cataloguePassword();
        if (!engine || !password)
            return "no catalogue engine";
        auto db = catalogue::openCatalogue(**engine, path, *password);
        if (!db)
            return db.error().text;
        for (int n = 1; n <= pages; ++n)
            if (std::string e = addPage(**db, pageName(n)); !e.empty())
                return e;
        return (*db)->close().ok() ? std::string() : std::string("cannot close the catalogue");
    }

    std::string addPage(dao::Database& db, const std::string& file) {
        auto rs = db.openRecordset("Select * from Main", dao::RecordsetType::Dynaset);
        if (!rs || !(*rs)->addNew())
            return "the catalogue has no Main table";
        for (auto [name, value] : std::vector<std::pair<const char*, dao::Value>>{
                 {"FileName", file},
                 {"WithLinks", 0},
                 {"FilePart", kStored},
                 {"WebSite", "http://www.example.test/" + file},
                 {"FTPsite", "ftp.example.test"},
                 {"UsName", kUser},
                 {"Password", kPass}})
            if (!(*rs)->setField(name, value))
                return std::string("cannot set ") + name;
        if (!(*rs)->update() || !(*rs)->setBookmark((*rs)->lastModified()))
            return "cannot add the page";
        const std::int64_t id = (*rs)->field("FileID")->number();
        (void)(*rs)->close();
        auto links = db.openRecordset("Select * from FileInfos", dao::RecordsetType::Dynaset);
        if (!links || !(*links)->addNew())
            return "the catalogue has no FileInfos table";
        const std::string address = "http://old.example.test:8080/cam.html";
        (void)(*links)->setField("FileID", id);
        (void)(*links)->setField("LinkStart", static_cast<std::int64_t>(kStored.find(address) + 1));
        (void)(*links)->setField("LinkEnd", static_cast<std::int64_t>(address.size()));
        (void)(*links)->setField("MyLink", std::string("http://MY_COMPUTER:8080/cam.html"));
        if (!(*links)->update())
            return "cannot add the link";
        (void)(*links)->close();
        return {};
    }

    peers::TempDir dir_;
    std::string prefix_, root_, www_, start_;
    std::unique_ptr<peers::Nginx> web_;
    std::unique_ptr<peers::FtpServer> ftp_;
    std::unique_ptr<peers::TimeService> time_;
    QProcess program_;
};

} // namespace vt::installed
