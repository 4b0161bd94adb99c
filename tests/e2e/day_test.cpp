// A user's publishing day with the installed program and real servers, inside a network
// namespace: the home computer's address on lo, a web server (nginx on port 80) whose root is
// the FTP server's home (so what is uploaded is what the web shows), an RFC 868 time service
// for every time-server name, and the program started with "Activate at Startup" and "I have
// Cable Modem". Everything is checked through the servers and the files alone.
//
// The program's minute is shortened: the test runs a test-only build of the program
// (timed_main.cpp, reading VT_TIMER1_MS) from a private copy of the installed layout.
#include "catalogue/store/store.h"
#include "clock/clock.h"
#include "tests/peers/peers.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vt;

namespace {

const std::string kHome1 = "192.0.2.10";   // the home computer's first address
const std::string kHome2 = "198.51.100.7"; // its address after the change
const std::string kServers = "192.0.2.80"; // www.example.test and ftp.example.test
const std::string kTime = "192.0.2.37";    // every time server
const std::string kUser = "vtuser", kPass = "vt-pass-1";

// The three marked links: the address in the stored page and its destination.
struct Link {
    std::string address, myLink;
};
const Link kLinks[] = {
    {"http://old.example.test:80/cgi-bin/hello.pl", "http://MY_COMPUTER:80/cgi-bin/hello.pl"},
    {"ftp://old.example.test:21/pub/", "ftp://MY_COMPUTER:21/pub/"},
    {"http://old.example.test/cam.jpg", "http://MY_COMPUTER:8080/cam.jpg"},
};

std::string pageWith(const std::string& first, const std::string& second,
                     const std::string& third) {
    return "<html><body>\r\n<a href=\"" + first + "\">Hello</a>\r\n<a href=\"" + second +
           "\">Files</a>\r\n<img src=\"" + third + "\">\r\n</body></html>\r\n";
}
std::string storedPage() {
    return pageWith(kLinks[0].address, kLinks[1].address, kLinks[2].address);
}
std::string publishedPage(const std::string& ip) {
    return pageWith("http://" + ip + ":80/cgi-bin/hello.pl", "ftp://" + ip + ":21/pub/",
                    "http://" + ip + ":8080/cam.jpg");
}

std::string hostsFile(const std::string& home, const std::string& homeName) {
    std::string h = "127.0.0.1\tlocalhost\n" + home + "\t" + homeName + " vthost\n" + kServers +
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

// What the web shows at path: a bare "GET path" to port 80, everything until the close.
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

// The whole day ends within this bound, whatever the single waits say.
std::chrono::steady_clock::time_point dayEnds = std::chrono::steady_clock::now() + 300s;

// Polls until check() holds or the bound (or the day's end) passes.
bool waitFor(const std::function<bool()>& check, std::chrono::seconds bound) {
    const auto end = std::min(std::chrono::steady_clock::now() + bound, dayEnds);
    while (std::chrono::steady_clock::now() < end) {
        if (check())
            return true;
        std::this_thread::sleep_for(250ms);
    }
    return check();
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find("\r\n"));
}

class Day : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* prefix = std::getenv("VT_PREFIX");
        if (!prefix || !fs::exists(fs::path(prefix) / "bin/vantora"))
            GTEST_SKIP() << "the installed program is missing (run scripts/build first)";
        if (!std::getenv("VT_NETNS_HOSTS"))
            GTEST_SKIP() << "not inside the test network namespace";
        prefix_ = prefix;
        root_ = dir_.path();
        // The private layout: the timed program as bin/vantora, everything else the
        // installed one's (the program finds the compactor and components beside itself).
        timed_ = root_ + "/prefix/bin/vantora";
        fs::create_directories(root_ + "/prefix/bin");
        fs::copy_file(VT_TIMED_PROGRAM, timed_);
        fs::create_symlink(prefix_ + "/bin/vtenc", root_ + "/prefix/bin/vtenc");
        fs::create_directory_symlink(prefix_ + "/lib", root_ + "/prefix/lib");
        fs::create_directory_symlink(prefix_ + "/share", root_ + "/prefix/share");
        www_ = root_ + "/www";
        start_ = root_ + "/start";
        local_ = root_ + "/local";
        for (const auto& d : {www_ + "/remote", start_, local_, root_ + "/config", root_ + "/data",
                              root_ + "/tmp", root_ + "/runtime"})
            fs::create_directories(d);
        fs::permissions(root_ + "/runtime", fs::perms::owner_all);
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        setenv("XDG_STATE_HOME", (root_ + "/state").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ + "/runtime").c_str(), 1);
        setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("VT_TIMER1_MS", "4000", 1);
        ASSERT_TRUE(peers::setHosts(hostsFile(kHome1, "homepc.example.test")));
    }

    // Registers the installed component libraries, as the installation does.
    void registerComponents() {
        for (const auto& entry : fs::directory_iterator(prefix_ + "/lib/vantora")) {
            if (entry.path().extension() == ".so") {
                ASSERT_TRUE(run({prefix_ + "/lib/vantora/regsvr32", "-s", entry.path().string()}))
                    << entry.path();
            }
        }
    }

    // The catalogue: the shipped empty one with a page (three marked links), a kind-1 file
    // and a kind-2 remote file, written through the engine component.
    void makeCatalogue() {
        const std::string path = start_ + "/VT.dat";
        fs::copy_file(prefix_ + "/share/vantora/VT.dat", path);
        auto engine = catalogue::createEngine();
        ASSERT_TRUE(engine.ok()) << engine.error().text;
        auto password = catalogue::cataloguePassword();
        ASSERT_TRUE(password.ok());
        auto db = catalogue::openCatalogue(**engine, path, *password);
        ASSERT_TRUE(db.ok()) << db.error().text;
        auto add = [&](std::vector<std::pair<const char*, dao::Value>> fields) -> std::int64_t {
            auto rs = (*db)->openRecordset("Select * from Main", dao::RecordsetType::Dynaset);
            EXPECT_TRUE(rs.ok());
            EXPECT_TRUE((*rs)->addNew().ok());
            for (auto& [name, value] : fields)
                EXPECT_TRUE((*rs)->setField(name, value).ok()) << name;
            EXPECT_TRUE((*rs)->update().ok());
            EXPECT_TRUE((*rs)->setBookmark((*rs)->lastModified()).ok());
            const std::int64_t id = (*rs)->field("FileID")->number();
            EXPECT_TRUE((*rs)->close().ok());
            return id;
        };
        const std::string page = storedPage();
        const std::int64_t pageId = add({{"FileName", "index.html"},
                                         {"WithLinks", 0},
                                         {"FilePart", page},
                                         {"WebSite", "http://www.example.test/index.html"},
                                         {"FTPsite", "ftp.example.test"},
                                         {"UsName", kUser},
                                         {"Password", kPass}});
        add({{"FileName", "notes.txt"},
             {"WithLinks", 1},
             {"FilePart", local_ + "/notes.txt"},
             {"WebSite", "http://www.example.test/notes.txt"},
             {"FTPsite", "ftp.example.test"},
             {"UsName", kUser},
             {"Password", kPass}});
        add({{"FileName", "news.txt"},
             {"WithLinks", 2},
             {"FilePart", local_ + "/news.txt"},
             {"WebSite", "http://www.example.test/remote/news.txt"}});
        auto links = (*db)->openRecordset("Select * from FileInfos", dao::RecordsetType::Dynaset);
        ASSERT_TRUE(links.ok());
        for (const Link& l : kLinks) {
            ASSERT_TRUE((*links)->addNew().ok());
            ASSERT_TRUE((*links)->setField("FileID", pageId).ok());
            ASSERT_TRUE(
                (*links)
                    ->setField("LinkStart", static_cast<std::int64_t>(page.find(l.address) + 1))
                    .ok());
            ASSERT_TRUE(
                (*links)->setField("LinkEnd", static_cast<std::int64_t>(l.address.size())).ok());
            ASSERT_TRUE((*links)->setField("MyLink", l.myLink).ok());
            ASSERT_TRUE((*links)->update().ok());
        }
        ASSERT_TRUE((*links)->close().ok());
        ASSERT_TRUE((*db)->close().ok());
    }

    void startProgram(QProcess& p) {
        p.setWorkingDirectory(QString::fromStdString(start_));
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setStandardOutputFile(QString::fromStdString(root_ + "/vantora.log"), QIODevice::Append);
        p.start(QString::fromStdString(timed_), {});
        ASSERT_TRUE(p.waitForStarted(10000));
    }

    void stopProgram(QProcess& p) {
        p.terminate(); // SIGTERM
        ASSERT_TRUE(p.waitForFinished(20000)) << "vantora did not end on SIGTERM";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "exit code " << p.exitCode();
        // The compactor that it started hands the catalogue back in its at-rest form.
        const std::string handOff = root_ + "/config/vantora/vt.tem";
        EXPECT_TRUE(waitFor([&] { return !fs::exists(handOff); }, 40s)) << "vtenc did not finish";
    }

    // On a failure, what the program said helps more than the values alone.
    void TearDown() override {
        if (HasFailure())
            std::cerr << "--- vantora's output ---\n" << log() << "--- end ---\n";
    }

    std::string read(const std::string& path) { return peers::readFile(path); }
    std::string log() { return read(root_ + "/vantora.log"); }

    peers::TempDir dir_;
    std::string prefix_, root_, www_, start_, local_, timed_;
};

TEST_F(Day, PublishesFollowsTheAddressAndEndsAtRest) {
    dayEnds = std::chrono::steady_clock::now() + 300s;
    registerComponents();
    makeCatalogue();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(peers::writeFile(root_ + "/config/vantora/vantora.ini",
                                 "Startup=1\r\nHostName=0\r\nCableModem=1\r\nNotify=1\r\n"
                                 "AutoView=0\r\nClock=0\r\n"));
    // Yesterday's copy of the page on the web, the local file and the remote one.
    ASSERT_TRUE(peers::writeFile(www_ + "/index.html", storedPage()));
    ASSERT_TRUE(peers::writeFile(local_ + "/notes.txt", std::string("notes 1\0\xff\r\n", 11)));
    ASSERT_TRUE(peers::writeFile(www_ + "/remote/news.txt", std::string("news 1\0\xfe", 8)));

    peers::Nginx web(kServers, 80, www_);
    peers::FtpServer ftp(kServers, 21, kUser, kPass, www_);
    peers::TimeService time(kTime);
    ASSERT_TRUE(web.ready() && ftp.ready() && time.ready());

    QProcess program;
    startProgram(program);
    if (HasFatalFailure())
        return;

    // Morning: the page points at the current address, the files are in step.
    EXPECT_TRUE(waitFor([&] { return webGet("/index.html") == publishedPage(kHome1); }, 60s))
        << webGet("/index.html") << log();
    EXPECT_TRUE(
        waitFor([&] { return read(www_ + "/notes.txt") == read(local_ + "/notes.txt"); }, 60s));
    EXPECT_TRUE(
        waitFor([&] { return read(local_ + "/news.txt") == std::string("news 1\0\xfe", 8); }, 60s));
    const std::string addressFile = start_ + "/Vantoraip.txt";
    EXPECT_TRUE(read(addressFile).starts_with(kHome1 + "\r\nhomepc.example.test\r\n"))
        << read(addressFile);

    // Noon: the address changes (interface and name service), and both files change too.
    ASSERT_TRUE(run({"/sbin/ip", "addr", "add", kHome2 + "/32", "dev", "lo"}) ||
                run({"/usr/sbin/ip", "addr", "add", kHome2 + "/32", "dev", "lo"}) ||
                run({"/bin/ip", "addr", "add", kHome2 + "/32", "dev", "lo"}));
    ASSERT_TRUE(peers::setHosts(hostsFile(kHome2, "homepc2.example.test")));
    (void)(run({"/sbin/ip", "addr", "del", kHome1 + "/32", "dev", "lo"}) ||
           run({"/bin/ip", "addr", "del", kHome1 + "/32", "dev", "lo"}));
    ASSERT_TRUE(peers::writeFile(local_ + "/notes.txt", "notes 2"));
    ASSERT_TRUE(peers::writeFile(www_ + "/remote/news.txt", "news 2"));

    EXPECT_TRUE(waitFor([&] { return webGet("/index.html") == publishedPage(kHome2); }, 60s))
        << webGet("/index.html") << log();
    EXPECT_TRUE(waitFor([&] { return firstLine(read(addressFile)) == kHome2; }, 30s));
    EXPECT_TRUE(read(addressFile).starts_with(kHome2 + "\r\nhomepc2.example.test\r\n"))
        << read(addressFile);
    EXPECT_TRUE(waitFor([&] { return read(www_ + "/notes.txt") == "notes 2"; }, 60s));
    EXPECT_TRUE(waitFor([&] { return read(local_ + "/news.txt") == "news 2"; }, 60s));

    // Afternoon: changes without an address change are followed as well.
    ASSERT_TRUE(peers::writeFile(local_ + "/notes.txt", "notes 3"));
    ASSERT_TRUE(peers::writeFile(www_ + "/remote/news.txt", "news 3"));
    EXPECT_TRUE(waitFor([&] { return read(www_ + "/notes.txt") == "notes 3"; }, 60s));
    EXPECT_TRUE(waitFor([&] { return read(local_ + "/news.txt") == "news 3"; }, 60s));
    EXPECT_EQ(webGet("/index.html"), publishedPage(kHome2));

    // Evening: SIGTERM; the settings are saved and the catalogue is back at rest.
    stopProgram(program);
    EXPECT_EQ(read(root_ + "/config/vantora/vantora.ini"),
              "Startup=1\r\nHostName=0\r\nCableModem=1\r\nNotify=1\r\nAutoView=0\r\nClock=0\r\n");
    const std::string atRest = read(start_ + "/VT.dat");
    EXPECT_GT(atRest.size(), 32u);
    EXPECT_FALSE(catalogue::hasHeader(atRest));
    EXPECT_TRUE(fs::is_empty(root_ + "/tmp") ||
                std::none_of(fs::directory_iterator(root_ + "/tmp"), fs::directory_iterator(),
                             [](const fs::directory_entry& e) {
                                 return e.path().filename().string().rfind("vtupdt.", 0) == 0;
                             }));

    // Next morning: a second start opens the catalogue and activates again.
    fs::remove(addressFile);
    QProcess again;
    startProgram(again);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(waitFor([&] { return firstLine(read(addressFile)) == kHome2; }, 60s)) << log();
    EXPECT_EQ(again.state(), QProcess::Running);
    stopProgram(again);
    EXPECT_FALSE(catalogue::hasHeader(read(start_ + "/VT.dat")));
}

} // namespace
