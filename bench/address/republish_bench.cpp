// The time from an address change on the computer's interface to the page republished on the
// FTP server, with the installed program and real servers inside a test-made network namespace
// (run it through tests/peers/netns-run, see CMakeLists.txt). The computer's name resolves to
// 127.0.1.1, as on a stock desktop; the address sources are "interfaces,name".
//
//   republish_bench [--repetitions N]     (default 20; the suite runs 1)
//
// Each repetition moves the interface's public address (198.20.77.1 <-> 198.20.77.2: add the
// new one, delete the old), then polls the FTP server's copy of the page every 10 ms until its
// links show the new address. The minute tick alone is computed, not waited out 20 times: an
// address change falls anywhere in the 60 s between two ticks, so the tick sees it after
// U(0, 60) s, plus the same detection and upload time that the event path spends after its
// settle delay (measured here as the event time minus that delay). Its median is 30 s plus
// that, its worst 60 s plus that.
#include "catalogue/store/store.h"
#include "clock/clock.h"
#include "tests/peers/peers.h"

#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace vt;

namespace {

const std::string kServers = "192.0.2.80", kTime = "192.0.2.37";
const std::string kAddr[2] = {"198.20.77.1", "198.20.77.2"};
const std::string kUser = "vtuser", kPass = "vt-pass-1";
const std::string kStored = "<html><a href=\"http://old.example.test:8080/cam.html\">cam</a></html>\r\n";
constexpr milliseconds kSettle{1000};

bool run(const std::vector<std::string>& argv) {
    QStringList args;
    for (std::size_t i = 1; i < argv.size(); ++i)
        args << QString::fromStdString(argv[i]);
    QProcess p;
    p.start(QString::fromStdString(argv[0]), args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

std::string hostsFile() {
    std::string h = "127.0.0.1\tlocalhost\n127.0.1.1\tvthost\n" + kAddr[0] + "\thomepc1.example.test\n" +
                    kAddr[1] + "\thomepc2.example.test\n" + kServers +
                    "\twww.example.test ftp.example.test\n" + kTime + "\t";
    for (int i = 1; i <= 37; ++i)
        h += clocksync::timeServerName(i) + " ";
    return h + "\n";
}

// Says what went wrong; the exit code of a failed run.
int complain(const std::string& what) {
    std::cerr << "republish_bench: " << what << "\n";
    return 1;
}

bool makeCatalogue(const std::string& prefix, const std::string& path) {
    fs::copy_file(prefix + "/share/vantora/VT.dat", path);
    auto engine = catalogue::createEngine();
    auto password = catalogue::cataloguePassword();
    if (!engine || !password)
        return complain("no catalogue engine") == 0;
    auto db = catalogue::openCatalogue(**engine, path, *password);
    if (!db)
        return complain(db.error().text) == 0;
    auto rs = (*db)->openRecordset("Select * from Main", dao::RecordsetType::Dynaset);
    if (!rs || !(*rs)->addNew())
        return complain("no Main") == 0;
    for (auto [name, value] : std::vector<std::pair<const char*, dao::Value>>{
             {"FileName", "index.html"},
             {"WithLinks", 0},
             {"FilePart", kStored},
             {"WebSite", "http://www.example.test/index.html"},
             {"FTPsite", "ftp.example.test"},
             {"UsName", kUser},
             {"Password", kPass}})
        (void)(*rs)->setField(name, value);
    (void)(*rs)->update();
    (void)(*rs)->setBookmark((*rs)->lastModified());
    const std::int64_t id = (*rs)->field("FileID")->number();
    (void)(*rs)->close();
    auto links = (*db)->openRecordset("Select * from FileInfos", dao::RecordsetType::Dynaset);
    if (!links || !(*links)->addNew())
        return complain("no FileInfos") == 0;
    const std::string address = "http://old.example.test:8080/cam.html";
    (void)(*links)->setField("FileID", id);
    (void)(*links)->setField("LinkStart", static_cast<std::int64_t>(kStored.find(address) + 1));
    (void)(*links)->setField("LinkEnd", static_cast<std::int64_t>(address.size()));
    (void)(*links)->setField("MyLink", std::string("http://MY_COMPUTER:8080/cam.html"));
    (void)(*links)->update();
    (void)(*links)->close();
    return (*db)->close().ok();
}

bool shows(const std::string& file, const std::string& address) {
    return peers::readFile(file).find("http://" + address + ":8080/cam.html") != std::string::npos;
}

} // namespace

int main(int argc, char** argv) {
    int repetitions = 20;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--repetitions")
            repetitions = std::max(1, std::atoi(argv[i + 1]));
    const char* prefixEnv = std::getenv("VT_PREFIX");
    if (!prefixEnv || !fs::exists(fs::path(prefixEnv) / "bin/vantora")) {
        std::cerr << "republish_bench: the installed program is missing (VT_PREFIX)\n";
        return 77;
    }
    if (!std::getenv("VT_NETNS_HOSTS")) {
        std::cerr << "republish_bench: run through tests/peers/netns-run\n";
        return 77;
    }
    const std::string prefix = prefixEnv;
    peers::TempDir dir;
    const std::string root = dir.path(), www = root + "/www", start = root + "/start";
    for (const auto& d : {www, start, root + "/config/vantora", root + "/data", root + "/tmp",
                          root + "/runtime"})
        fs::create_directories(d);
    fs::permissions(root + "/runtime", fs::perms::owner_all);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
    setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!peers::setHosts(hostsFile()))
        return 1;
    for (const auto& entry : fs::directory_iterator(prefix + "/lib/vantora"))
        if (entry.path().extension() == ".so" &&
            !run({prefix + "/lib/vantora/regsvr32", "-s", entry.path().string()}))
            return complain("registration failed");
    if (!makeCatalogue(prefix, start + "/VT.dat"))
        return 1;
    peers::writeFile(root + "/config/vantora/vantora.ini",
                     "Startup=1\r\nHostName=0\r\nCableModem=1\r\nNotify=0\r\nAutoView=0\r\nClock=0\r\n");
    peers::writeFile(root + "/config/vantora/vantora.conf",
                     "[address]\norder=interfaces,name,router,echo\nsources=interfaces,name\n");
    peers::writeFile(www + "/index.html", kStored);

    peers::Nginx web(kServers, 80, www);
    peers::FtpServer ftp(kServers, 21, kUser, kPass, www);
    peers::TimeService time(kTime);
    if (!web.ready() || !ftp.ready() || !time.ready())
        return complain("servers did not start");

    QProcess program;
    program.setWorkingDirectory(QString::fromStdString(start));
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.setStandardOutputFile(QString::fromStdString(root + "/vantora.log"));
    program.start(QString::fromStdString(prefix + "/bin/vantora"), {});
    if (!program.waitForStarted(10000))
        return complain("vantora did not start");
    const std::string page = www + "/index.html";
    const auto waitFor = [&](const std::string& address, seconds bound) {
        const auto end = steady_clock::now() + bound;
        while (steady_clock::now() < end) {
            if (shows(page, address))
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    int rc = 0;
    std::vector<double> times;
    // On line at start although the name resolves to 127.0.1.1: the interface's address.
    if (!waitFor(kAddr[0], 60s)) {
        rc = complain("the first page was not published:\n" + peers::readFile(root + "/vantora.log"));
    } else {
        std::this_thread::sleep_for(1500ms); // the activation's own cycle ends
        for (int r = 0; r < repetitions; ++r) {
            const std::string& from = kAddr[r % 2];
            const std::string& to = kAddr[(r + 1) % 2];
            const auto t0 = steady_clock::now();
            if (!run({"/usr/sbin/ip", "addr", "add", to + "/32", "dev", "lo"}) ||
                !run({"/usr/sbin/ip", "addr", "del", from + "/32", "dev", "lo"})) {
                rc = complain("ip failed");
                break;
            }
            if (!waitFor(to, 30s)) {
                rc = complain("not republished within 30 s:\n" + peers::readFile(root + "/vantora.log"));
                break;
            }
            times.push_back(duration<double>(steady_clock::now() - t0).count());
            std::this_thread::sleep_for(1000ms);
        }
    }
    program.terminate();
    if (!program.waitForFinished(20000))
        program.kill();
    if (times.empty())
        return rc ? rc : 1;

    std::sort(times.begin(), times.end());
    const double median = times.size() % 2 ? times[times.size() / 2]
                                           : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
    const double worst = times.back();
    const double settle = duration<double>(kSettle).count();
    std::printf("address change -> page republished on the FTP server, %zu repetitions\n",
                times.size());
    std::printf("  kernel event (settle %.1f s): median %.2f s, worst %.2f s  (target: <= 2 s, <= 5 s)\n",
                settle, median, worst);
    if (repetitions > 1) {
        // The same change left to the 60 s tick (computed, see the top of this file).
        std::printf("  60 s tick alone (computed):   median %.2f s, worst %.2f s\n",
                    30.0 + std::max(0.0, median - settle), 60.0 + std::max(0.0, worst - settle));
    }
    return rc;
}
