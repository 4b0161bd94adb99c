// The servers extension against real servers in the test's own namespace (with-peers.sh):
// nginx over TLS with a test CA, redirects, error statuses, ETag and Last-Modified; a peer that
// stalls or drips; the change monitor downloading an https:// file; vsftpd with explicit and
// implicit TLS; OpenSSH's sshd with a password, key files and the SSH agent.
#include "../publish/fake_shell.h"
#include "outside/ftp/ftp_client.h"
#include "outside/http/fetch.h"
#include "outside/http/server_settings.h"
#include "outside/log/log.h"
#include "outside/socket/kept_connections.h"
#include "publish/cycle/cycle.h"
#include "sync/monitor/monitor.h"
#include "sync/remote/fetch_address.h"

#include <QtTest>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vt;
using namespace std::chrono_literals;

namespace {

// Root of the peers' tree, taken from VT_SERVERS_DIR; initTestCase fails at once when it is unset.
std::string dir() {
    return qEnvironmentVariable("VT_SERVERS_DIR").toStdString();
}
std::string www(const std::string& name) {
    return dir() + "/www/" + name;
}

// Whole file as bytes; a missing file reads as an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// Truncates first, so a shorter new content replaces a longer old one completely.
void spit(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
// How often text occurs in the file at path.
int occurrences(const std::string& path, const std::string& text) {
    // The next search starts one past the last match, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    const std::string all = slurp(path);
    int n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        ++n;
    return n;
}

// Reads the whole access log on each call. Tests compare its last line, formatted
// "request|status|method", to see what the server last answered.
std::vector<std::string> accessLog() {
    std::vector<std::string> lines;
    std::ifstream in(dir() + "/logs/access.log");
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

struct Fetched {
    http::Reply reply;
    std::string body;
};
// Fetches url once with the checked fetch. The sink appends every piece and returns true to keep
// going, so `body` holds exactly what reached the sink. The defaults are a 2 GiB ceiling and a
// 2-second stall bound.
Fetched get(const std::string& url, http::Validators cond = {},
            std::uint64_t ceiling = std::uint64_t(2) << 30, std::chrono::seconds stall = 2s) {
    http::Request r;
    r.url = url;
    r.conditional = cond;
    r.ceiling = ceiling;
    r.stall = stall;
    Fetched f;
    f.reply = http::fetch(r, [&f](std::string_view p) {
        f.body.append(p);
        return true;
    });
    return f;
}

// An HTTP/1.1 peer on 192.0.2.10:8081 that answers a 200 with a Content-Length and then sends
// `sent` body bytes, one every `gap`, and afterwards either closes or goes silent.
class DripPeer {
  public:
    // If bind or listen fails, fd_ is set to -1 and no thread starts, so the client's fetch simply
    // fails to connect.
    DripPeer(int contentLength, int sent, std::chrono::milliseconds gap)
        : length_(contentLength), sent_(sent), gap_(gap) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(8081);
        ::inet_pton(AF_INET, "192.0.2.10", &a.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0)
            fd_ = -1;
        if (fd_ >= 0)
            thread_ = std::thread([this] { serve(); });
    }
    // stop_ is set before the shutdown, so a serve loop woken by it or still sleeping exits.
    // Shutting down the listening socket also releases a thread still blocked in accept. The join
    // waits for the thread, so the object outlives it.
    ~DripPeer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        if (thread_.joinable())
            thread_.join();
    }

  private:
    // Serves a single connection. The request is read once and ignored. The header promises
    // length_ bytes, then sent_ bytes follow, one per gap. With (100, 1, 10ms) the client gets 1
    // of 100 bytes and then silence, which is a stall. With (10, 10, 400ms) all 10 bytes arrive
    // over 4 seconds.
    void serve() {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        char buf[2048];
        (void)::read(c, buf, sizeof buf);
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length_) +
                                 "\r\nConnection: close\r\n\r\n";
        (void)::write(c, head.data(), head.size());
        for (int i = 0; i < sent_ && !stop_; ++i) {
            (void)::write(c, "x", 1);
            std::this_thread::sleep_for(gap_);
        }
        // The connection is held open but silent, so the client must end the wait by its stall
        // bound rather than by seeing the peer close.
        while (!stop_) // silence until the client goes
            std::this_thread::sleep_for(50ms);
        ::close(c);
    }
    int fd_ = -1, length_, sent_;
    std::chrono::milliseconds gap_;
    // Atomic because the destructor writes it while the serve thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// An FTP server on 192.0.2.10:2121 that answers every command, the greeting included, after
// `gap`: slow, but each reply well within the reply bound.
class SlowFtpPeer {
  public:
    explicit SlowFtpPeer(std::chrono::milliseconds gap) : gap_(gap) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(2121);
        ::inet_pton(AF_INET, "192.0.2.10", &a.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0)
            thread_ = std::thread([this] { serve(); });
    }
    ~SlowFtpPeer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        if (thread_.joinable())
            thread_.join();
    }

  private:
    // Sleeps before every reply. With a 700 ms gap, the greeting, USER and PASS alone take 2.1
    // seconds, longer than a 1-second connect bound but each well inside a 5-second reply bound.
    void say(int c, const std::string& line) {
        std::this_thread::sleep_for(gap_);
        (void)::write(c, line.data(), line.size());
    }
    void serve() {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        say(c, "220 slow server\r\n");
        std::string in;
        char buf[512];
        // Bytes are buffered until a CRLF. The command is the text before the first space or CR,
        // and any command not listed gets "200 OK.".
        for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) {
            in.append(buf, static_cast<std::size_t>(n));
            for (std::size_t eol; (eol = in.find("\r\n")) != std::string::npos;) {
                const std::string cmd = in.substr(0, in.find_first_of(" \r"));
                in.erase(0, eol + 2);
                if (cmd == "USER")
                    say(c, "331 Password required.\r\n");
                else if (cmd == "PASS")
                    say(c, "230 Logged in.\r\n");
                else if (cmd == "PWD")
                    say(c, "257 \"/\" is the current directory.\r\n");
                else if (cmd == "QUIT") {
                    // QUIT is answered, then the connection is closed and the one-connection
                    // server ends.
                    say(c, "221 Bye.\r\n");
                    ::close(c);
                    return;
                } else
                    say(c, "200 OK.\r\n");
            }
        }
        ::close(c);
    }
    int fd_ = -1;
    std::chrono::milliseconds gap_;
    std::thread thread_;
};

// The change monitor on a stand-in window, fetching through the real checked fetch.
struct Monitored {
    explicit Monitored(std::uint64_t ceiling = 0) {
        shell.st.currentIP = "192.0.2.10";
        shell.st.currentHost = "homepc.example.test";
        shell.st.tempFolder = QString::fromStdString(dir() + "/tmp/");
        shell.control<QPushButton>("Command4")->setText("Deactivate");
        shell.check("Check3", true);
        shell.check("Check5", true);
        sync::MonitorServices s;
        // Every remote fetch goes through the real http::fetch with a 2-second stall bound and is
        // counted in `fetches`. The lambda reads ceiling_ when it runs, so assigning ceiling_
        // below still takes effect.
        s.fetchRemote = [this](const std::string& url, const http::Validators& cond,
                               const http::Sink& sink) {
            http::Request r;
            r.url = url;
            r.conditional = cond;
            r.stall = 2s;
            r.ceiling = ceiling_;
            ++fetches;
            return http::fetch(r, sink);
        };
        s.ceiling = ceiling ? ceiling : (std::uint64_t(2) << 30);
        // Kept in step with s.ceiling, so the fetch and the monitor refuse at the same size.
        ceiling_ = s.ceiling;
        s.notify = [this](const QString&, const QString& site, const QString&) {
            notes.push_back(site.toStdString());
        };
        monitor = std::make_unique<sync::Monitor>(shell, s);
    }
    // A download row: WebSite is fetched and its body written to the path in FilePart.
    std::int64_t add(const std::string& url, const std::string& local) {
        return shell.db.addMain(
            {{"FileName", "f"}, {"WithLinks", 2}, {"FilePart", local}, {"WebSite", url}});
    }
    fake::Shell shell;
    std::unique_ptr<sync::Monitor> monitor;
    std::vector<std::string> notes;
    std::uint64_t ceiling_ = 0;
    int fetches = 0;
};

// True when no entry in the folder has "vtpart" in its name. The exit status of the negated
// pipeline is 0 only when grep finds nothing.
bool noPartFiles(const std::string& folder) {
    return std::system(("! ls -A '" + folder + "' | grep -q vtpart").c_str()) == 0;
}

// Each call makes a fresh client. It stores the file in the start directory after a successful
// login and then logs out. The returned status is the failed login's or the store's; logout's
// result is ignored.
Status upload(const std::string& server, const std::string& user, const std::string& password,
              const std::string& name, const std::string& local) {
    auto client = ftp::makeFtpClient();
    client->setMode(true);
    client->setHostName(server);
    client->setUserName(user);
    client->setPassword(password);
    Status s = client->login();
    if (s) {
        s = client->storeFile(client->startDirectory() + "/" + name, local);
        (void)client->logout();
    }
    return s;
}

// The page check on a stand-in window, fetching through the page check's own fetch and
// uploading to vsftpd (explicit TLS), whose published files nginx serves under /site/.
struct PageCheck {
    PageCheck() {
        shell.st.tempFolder = QString::fromStdString(dir() + "/tmp/");
        shell.st.startFolder = QString::fromStdString(dir());
        // The page check fetches through remote::fetchPage on this shell and uploads with real FTP
        // clients. onCheckIP lets the shell start the cycle's IP check.
        publish::Services services;
        services.fetchPage = [this](const std::string& address, std::uint64_t enough,
                                    std::string& text) {
            return remote::fetchPage(shell, address, enough, text);
        };
        services.ftpClient = [] {
            return std::shared_ptr<hosted::FtpClient>(ftp::makeFtpClient());
        };
        cycle = std::make_unique<publish::Cycle>(shell, services);
        shell.onCheckIP = [this] { cycle->checkIP(); };
        // Log lines are collected under the mutex, which logged() also takes to count them.
        log::setSink([this](log::Level, const std::string& line) {
            std::lock_guard lock(m);
            lines.push_back(line);
        });
    }
    // The sink is cleared, so logging after this object is gone does not call into it.
    ~PageCheck() { log::setSink({}); }
    // A page whose one marked link stands at the start of `stored`.
    std::int64_t add(const std::string& webSite, const std::string& stored) {
        const std::string link = "http://old.example.test/cgi";
        const auto id = shell.db.addMain({{"FileName", "page.html"},
                                          {"WithLinks", 0},
                                          {"FilePart", stored},
                                          {"WebSite", webSite},
                                          {"FTPsite", "ftpes://ftp.example.test"},
                                          {"UsName", "ftpuser"},
                                          {"Password", "ftppass"},
                                          {"FTPsubdir", ""}});
        shell.db.addLink(id, static_cast<std::int64_t>(stored.find(link) + 1),
                         static_cast<std::int64_t>(link.size()), "http://MY_COMPUTER/cgi");
        return id;
    }
    // Counts log lines containing `what`, for example "page.republished".
    int logged(const std::string& what) {
        std::lock_guard lock(m);
        return static_cast<int>(
            std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.find(what) != std::string::npos; }));
    }
    fake::Shell shell;
    std::unique_ptr<publish::Cycle> cycle;
    std::mutex m;
    std::vector<std::string> lines;
};

// Starts from default server settings, applies the caller's change, and makes the result the
// current configuration. init() resets it to empty before each test, so changes do not carry over.
void useSettings(const std::function<void(servers::Settings&)>& change) {
    servers::Settings s;
    change(s);
    conf::Settings c;
    servers::write(s, c);
    conf::setCurrent(c);
}

} // namespace

class ServersTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        QVERIFY(!dir().empty());
        // One shared document with the body "alpha", fetched by the checkedFetch rows and some
        // others; /down is where the monitor's downloads go.
        spit(www("a.txt"), "alpha");
        ::mkdir((dir() + "/down").c_str(), 0700);
    }
    // Each test starts from the default configuration, whatever the previous one set.
    void init() { conf::setCurrent({}); }

    void checkedFetch_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("status");
        // Rows expected to succeed end with status 200. Certificate failures end with status 0
        // because no answer was received; error statuses keep their code.
        QTest::newRow("https, certificate of the system's store")
            << "https://www.example.test/a.txt" << true << 200;
        QTest::newRow("redirect followed") << "https://www.example.test/old.txt" << true << 200;
        QTest::newRow("http:// moved to https://")
            << "http://www.example.test/to-https.txt" << true << 200;
        QTest::newRow("wrong host name") << "https://other.example.test/a.txt" << false << 0;
        QTest::newRow("expired certificate") << "https://www.example.test:8443/a.txt" << false << 0;
        QTest::newRow("404") << "https://www.example.test/missing.txt" << false << 404;
        QTest::newRow("503") << "https://www.example.test/broken.txt" << false << 503;
        // A redirect loop fails with the last redirect's status, 302.
        QTest::newRow("redirect loop") << "https://www.example.test/loop.txt" << false << 302;
    }
    void checkedFetch() {
        QFETCH(QString, url);
        QFETCH(bool, ok);
        QFETCH(int, status);
        const Fetched f = get(url.toStdString());
        QCOMPARE(f.reply.outcome == http::Outcome::Fetched, ok);
        QCOMPARE(f.reply.status, long(status));
        // The body only, and only of a good answer: an error page is never the document.
        QCOMPARE(f.body, ok ? std::string("alpha") : std::string());
        if (!ok)
            QVERIFY(!f.reply.error.empty());
    }

    void ceilingRefusesALargerBody() {
        // The 4-byte ceiling is under the 5 bytes of "alpha". The fetch fails, at most 4 bytes
        // reach the sink, and the error says "larger".
        const Fetched f = get("https://www.example.test/a.txt", {}, 4);
        QCOMPARE(f.reply.outcome, http::Outcome::Failed);
        QVERIFY(f.body.size() <= 4);
        QVERIFY(f.reply.error.find("larger") != std::string::npos);
    }

    void conditionalRequests() {
        spit(www("c.txt"), "first");
        const Fetched first = get("https://www.example.test/c.txt");
        QCOMPARE(first.reply.outcome, http::Outcome::Fetched);
        QVERIFY(!first.reply.validators.etag.empty());
        QVERIFY(!first.reply.validators.lastModified.empty());
        // Each validator alone is enough for a 304; the Last-Modified goes back exactly as sent.
        for (const http::Validators v :
             {first.reply.validators, http::Validators{first.reply.validators.etag, ""},
              http::Validators{"", first.reply.validators.lastModified}}) {
            const Fetched again = get("https://www.example.test/c.txt", v);
            QCOMPARE(again.reply.outcome, http::Outcome::NotModified);
            QVERIFY(again.body.empty());
        }
        QCOMPARE(accessLog().back(), std::string("GET /c.txt HTTP/1.1|304|GET"));
        // Last-Modified has one-second resolution, so the wait makes the rewritten file carry a
        // different date.
        std::this_thread::sleep_for(1100ms); // a new Last-Modified second
        spit(www("c.txt"), "second");
        // The old validators no longer match, so the changed body comes back whole.
        const Fetched changed = get("https://www.example.test/c.txt", first.reply.validators);
        QCOMPARE(changed.reply.outcome, http::Outcome::Fetched);
        QCOMPARE(changed.body, std::string("second"));
    }

    void stallFailsButASlowServerSucceeds() {
        {
            // Promises 100 bytes, sends 1, then goes silent; the 2-second stall bound fails the
            // fetch.
            DripPeer oneByteThenSilence(100, 1, 10ms);
            const Fetched f = get("http://www.example.test:8081/x");
            QCOMPARE(f.reply.outcome, http::Outcome::Failed);
            QVERIFY(f.reply.error.find("no byte arrived") != std::string::npos);
        }
        {
            // A byte every 0.4 s for 4 s: twice the stall bound in all, never a stall.
            DripPeer slow(10, 10, 400ms);
            const Fetched f = get("http://www.example.test:8081/x");
            QCOMPARE(f.reply.outcome, http::Outcome::Fetched);
            QCOMPARE(f.body, std::string(10, 'x'));
        }
    }

    // The first pass downloads and records validators. The second pass asks conditionally and
    // writes nothing on a 304, even over a local edit. The third, after the file changed on the
    // server, saves and announces.
    void monitorDownloadsOnceAndThenAsksConditionally() {
        spit(www("m.txt"), "version 1");
        const std::string local = dir() + "/down/m.txt";
        Monitored m;
        const auto id = m.add("https://www.example.test/m.txt", local);
        m.monitor->checkTextFiles();
        QCOMPARE(slurp(local), std::string("version 1"));
        QVERIFY(m.notes.empty()); // the baseline pass announces nothing
        QVERIFY(!m.shell.st.lastContent.at(id).etag.empty());
        // Unchanged: a 304, nothing written.
        spit(local, "edited locally");
        m.monitor->checkTextFiles();
        QCOMPARE(accessLog().back(), std::string("GET /m.txt HTTP/1.1|304|GET"));
        QCOMPARE(slurp(local), std::string("edited locally"));
        QVERIFY(m.notes.empty());
        // A 304 still counts the row as checked in Label33.
        QCOMPARE(m.shell.label("Label33"), QString("1")); // still counted as checked
        // Changed on the server: saved and announced.
        std::this_thread::sleep_for(1100ms);
        spit(www("m.txt"), "version 2");
        m.monitor->checkTextFiles();
        QCOMPARE(slurp(local), std::string("version 2"));
        QCOMPARE(m.notes, std::vector<std::string>{"https://www.example.test/m.txt"});
        QVERIFY(noPartFiles(dir() + "/down"));
    }

    void monitorFaultsKeepTheOldCopy_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("404") << "404";
        QTest::newRow("certificate") << "certificate";
        QTest::newRow("redirect loop") << "loop";
        QTest::newRow("503") << "503";
        QTest::newRow("over the ceiling") << "ceiling";
        QTest::newRow("stalls half-way") << "stall";
    }
    // For each fault the first pass has already saved "good". The faulty pass must leave that copy
    // whole, announce nothing, leave lastContent as it was and leave no part file.
    void monitorFaultsKeepTheOldCopy() {
        QFETCH(QString, fault);
        spit(www("f.txt"), "good");
        const std::string local = dir() + "/down/f-" + fault.toStdString() + ".txt";
        // An 8-byte ceiling: "good" (4 bytes) fits, the longer replacement written for the ceiling
        // row does not.
        Monitored m(fault == "ceiling" ? 8 : 0);
        const auto id = m.add("https://www.example.test/f.txt", local);
        m.monitor->checkTextFiles();
        QCOMPARE(slurp(local), std::string("good"));
        // A copy of the entry, compared after the faulty pass, so any change to what was marked as
        // seen shows.
        const auto seen = m.shell.st.lastContent.at(id);

        // Only the stall row starts a peer; the optional ends it when the function returns.
        std::optional<DripPeer> peer;
        std::string url = "https://www.example.test/f.txt";
        if (fault == "404")
            ::unlink(www("f.txt").c_str());
        else if (fault == "certificate")
            url = "https://other.example.test/f.txt";
        else if (fault == "loop")
            url = "https://www.example.test/loop.txt";
        else if (fault == "503")
            url = "https://www.example.test/broken.txt";
        else if (fault == "ceiling")
            spit(www("f.txt"), "a good deal longer than eight bytes");
        else if (fault == "stall") {
            // Promises 100 bytes and sends 5, so the download stops half-way and hits the 2-second
            // stall bound.
            peer.emplace(100, 5, 10ms);
            url = "http://www.example.test:8081/f.txt";
        }
        // The fault is set by pointing the only row at the faulty address in the fake database.
        m.shell.db.main[0]["WebSite"] = url;
        m.monitor->checkTextFiles();
        QCOMPARE(slurp(local), std::string("good"));    // the old copy stays whole
        QVERIFY(m.notes.empty());                       // nothing announced
        QVERIFY(m.shell.st.lastContent.at(id) == seen); // nothing marked as seen
        QVERIFY(noPartFiles(dir() + "/down"));
    }

    // A 96 MiB file; each 1 MiB block's first byte is its index, so the blocks differ.
    void largeDownloadIsNotHeldInMemory() {
        const std::string big = www("big.bin");
        {
            std::ofstream out(big, std::ios::binary);
            std::string block(1 << 20, 'b');
            for (int i = 0; i < 96; ++i) {
                block[0] = char(i);
                out << block;
            }
        }
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        Monitored m;
        const std::string local = dir() + "/down/big.bin";
        m.add("https://www.example.test/big.bin", local);
        m.monitor->checkTextFiles();
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        QCOMPARE(slurp(local).size(), std::size_t(96) << 20);
        // The peak grows by far less than the file (kilobytes in ru_maxrss). AddressSanitizer
        // keeps freed memory in quarantine, so the peak says nothing in a sanitizer build.
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the peak of a sanitizer build includes its quarantine");
#endif
        // ru_maxrss is in kilobytes here, so 24 * 1024 allows 24 MiB of growth against a 96 MiB
        // download. Holding the file in memory would exceed it.
        QVERIFY2(after.ru_maxrss - before.ru_maxrss < 24 * 1024,
                 qPrintable(QString::number(after.ru_maxrss - before.ru_maxrss)));
        ::unlink(local.c_str());
        ::unlink(big.c_str());
    }

    void ftpOverTls_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("requireTls");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("ok");
        // requireTls true with a plain host name must still use TLS and succeed. Without TLS the
        // server refuses the plain login.
        QTest::newRow("ftpes:// explicit TLS")
            << "ftpes://ftp.example.test" << false << "ftppass" << true;
        QTest::newRow("ftps:// implicit TLS")
            << "ftps://ftp.example.test" << false << "ftppass" << true;
        QTest::newRow("Require TLS, plain name") << "ftp.example.test" << true << "ftppass" << true;
        QTest::newRow("no TLS: the server refuses")
            << "ftp.example.test" << false << "ftppass" << false;
        QTest::newRow("wrong password")
            << "ftpes://ftp.example.test" << false << "wrong-s3cret" << false;
        QTest::newRow("certificate for another name")
            << "ftpes://other.example.test" << false << "ftppass" << false;
    }
    void ftpOverTls() {
        QFETCH(QString, server);
        QFETCH(bool, requireTls);
        QFETCH(QString, password);
        QFETCH(bool, ok);
        // Only requireTls differs from the defaults.
        useSettings([&](servers::Settings& s) { s.requireTls = requireTls; });
        const std::string local = dir() + "/up.txt";
        spit(local, "uploaded " + server.toStdString());
        // Each row writes a file named from a hash of its data tag, so rows do not see each
        // other's uploads. The unlink removes one left by an earlier run.
        const std::string name =
            "up-" + std::to_string(std::hash<std::string>{}(QTest::currentDataTag())) + ".txt";
        ::unlink((dir() + "/home/ftpuser/" + name).c_str());
        const Status s =
            upload(server.toStdString(), "ftpuser", password.toStdString(), name, local);
        QVERIFY2(s.ok() == ok, s.ok() ? "succeeded" : s.error().text.c_str());
        if (ok)
            QCOMPARE(slurp(dir() + "/home/ftpuser/" + name), slurp(local));
        else
            QVERIFY(s.error().text.find(password.toStdString()) == std::string::npos);
    }

    void sftpLogins_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("keyFile");
        QTest::addColumn<bool>("agent");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("ok");
        // The client key files live under the peers' tree; id_locked needs the passphrase given in
        // the password column.
        const QString key = QString::fromStdString(dir() + "/client/id_ed25519");
        const QString locked = QString::fromStdString(dir() + "/client/id_locked");
        const QString host = "sftp://sftp.example.test:2222";
        QTest::newRow("password") << host << "" << false << "sftppass" << true;
        QTest::newRow("key file") << host << key << false << "" << true;
        QTest::newRow("key file with passphrase")
            << host << locked << false << "key phrase" << true;
        QTest::newRow("wrong passphrase") << host << locked << false << "wrong phrase" << false;
        QTest::newRow("SSH agent") << host << "" << true << "" << true;
        QTest::newRow("host not in known_hosts") << "sftp://other.example.test:2222"
                                                 << "" << false << "sftppass" << false;
    }
    void sftpLogins() {
        QFETCH(QString, server);
        QFETCH(QString, keyFile);
        QFETCH(bool, agent);
        QFETCH(QString, password);
        QFETCH(bool, ok);
        // The key file and the agent setting come from settings, not from the upload call; only
        // the password is passed directly.
        useSettings([&](servers::Settings& s) {
            s.sshKeyFile = keyFile.toStdString();
            s.sshAgent = agent;
        });
        const std::string local = dir() + "/up.txt";
        spit(local, "sftp " + std::string(QTest::currentDataTag()));
        const std::string name =
            "s-" + std::to_string(std::hash<std::string>{}(QTest::currentDataTag())) + ".txt";
        const Status s =
            upload(server.toStdString(), "sftpuser", password.toStdString(), name, local);
        QVERIFY2(s.ok() == ok, s.ok() ? "succeeded" : s.error().text.c_str());
        if (ok)
            QCOMPARE(slurp(dir() + "/home/sftpuser/" + name), slurp(local));
        else if (!password.isEmpty())
            QVERIFY(s.error().text.find(password.toStdString()) == std::string::npos);
    }

    // A page published at an https:// address through FTP with explicit TLS: the page check
    // fetches it over https, finds the old address, uploads the rewritten page, and the next
    // check finds it current.
    void httpsPageIsCheckedAndRepublished() {
        const std::string stored = "<html><a href=\"http://old.example.test/cgi\">A</a></html>";
        const std::string published = dir() + "/home/ftpuser/index.html";
        spit(published, stored);
        // Owned by the FTP user so the upload can replace it.
        QCOMPARE(::chown(published.c_str(), 4243, 4243), 0); // the FTP user's own file
        fake::Shell shell;
        shell.st.tempFolder = QString::fromStdString(dir() + "/tmp/");
        shell.st.startFolder = QString::fromStdString(dir());
        publish::Services services;
        services.fetchPage = [&shell](const std::string& address, std::uint64_t enough,
                                      std::string& text) {
            return remote::fetchPage(shell, address, enough, text);
        };
        services.readRemote = [](const std::string&, const std::string&, std::string&) {
            return false; // the bare request is not used for https://
        };
        services.ftpClient = [] {
            return std::shared_ptr<hosted::FtpClient>(ftp::makeFtpClient());
        };
        publish::Cycle cycle(shell, services);
        shell.onCheckIP = [&cycle] { cycle.checkIP(); };
        const auto id = shell.db.addMain({{"FileName", "index.html"},
                                          {"WithLinks", 0},
                                          {"FilePart", stored},
                                          {"WebSite", "https://www.example.test/site/index.html"},
                                          {"FTPsite", "ftpes://ftp.example.test"},
                                          {"UsName", "ftpuser"},
                                          {"Password", "ftppass"},
                                          {"FTPsubdir", ""}});
        // The link's position is 1-based, find + 1, and its replacement holds MY_COMPUTER, which
        // becomes the current IP when published.
        shell.db.addLink(
            id, static_cast<std::int64_t>(stored.find("http://old") + 1),
            static_cast<std::int64_t>(std::string("http://old.example.test/cgi").size()),
            "http://MY_COMPUTER/cgi");
        shell.goOnline("192.0.2.10", "homepc.example.test");
        // Activates, which runs a first page check: the fetched page still shows the old address,
        // so the rewritten page is uploaded.
        cycle.command4Click();
        const std::string current = "<html><a href=\"http://192.0.2.10/cgi\">A</a></html>";
        QCOMPARE(slurp(published), current);
        // Right after the upload the page is not yet marked current; only a later check that
        // fetches the new copy marks it.
        QVERIFY(!shell.st.pageCurrent.at(id));
        cycle.checkIP();
        QVERIFY(shell.st.pageCurrent.at(id)); // the https copy shows the current address
        QCOMPARE(shell.items(0), QStringList{"https://www.example.test/site/index.html"});
    }

    // A page the user has just added is not on the web server yet: the server's answer (404,
    // 503, a redirect loop) is not the page, so the page is published. No answer at all (no
    // connection, a certificate that does not fit, a stall) decides nothing.
    void pageCheckPublishesOnAnAnswerOtherThan2xx_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("published");
        QTest::newRow("404: not on the server yet")
            << "https://www.example.test/site/new.html" << true;
        QTest::newRow("503") << "https://www.example.test/broken.txt" << true;
        QTest::newRow("redirect loop") << "https://www.example.test/loop.txt" << true;
        QTest::newRow("certificate for another name")
            << "https://other.example.test/site/other.html" << false;
        QTest::newRow("expired certificate")
            << "https://www.example.test:8443/expired.html" << false;
        QTest::newRow("refused") << "https://www.example.test:4443/refused.html" << false;
        QTest::newRow("stalls after the status")
            << "http://www.example.test:8081/stall.html" << false;
    }
    void pageCheckPublishesOnAnAnswerOtherThan2xx() {
        QFETCH(QString, address);
        QFETCH(bool, published);
        useSettings([](servers::Settings& s) {
            s.http11ForHttp = true;
            s.stall = 1s;
        });
        // Started for every row, but only the stall row's address on port 8081 reaches it.
        DripPeer stalling(100, 1, 10ms);
        const std::string stored = "<a href=\"http://old.example.test/cgi\">A</a>";
        // The part after the last slash; the FTP upload lands under that name in ftpuser's home.
        const std::string name = address.toStdString().substr(address.lastIndexOf('/') + 1);
        const std::string onServer = dir() + "/home/ftpuser/" + name;
        ::unlink(onServer.c_str());
        PageCheck check;
        const auto id = check.add(address.toStdString(), stored);
        check.shell.goOnline("192.0.2.10", "homepc.example.test");
        check.cycle->command4Click(); // activates and checks
        QCOMPARE(slurp(onServer), published ? std::string("<a href=\"http://192.0.2.10/cgi\">A</a>")
                                            : std::string());
        // A published page is recorded in pageCurrent. A row with no answer gets no entry and logs
        // exactly one "page.check_failed".
        QCOMPARE(check.shell.st.pageCurrent.count(id) == 1, published);
        QCOMPARE(check.shell.label("Label33"), published ? QString("1") : QString());
        QCOMPARE(check.logged("page.check_failed"), published ? 0 : 1);
        QCOMPARE(check.logged("page.republished"), published ? 1 : 0);
    }

    // The page check needs the page up to its first marked link: it reads 16 MiB past the
    // link's place and no further, and says so in the log.
    void pageCheckReadsOnlyTheBeginning_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("https") << "https://www.example.test/big.html";
        QTest::newRow("bare request") << "http://www.example.test/big.html";
    }
    void pageCheckReadsOnlyTheBeginning() {
        QFETCH(QString, address);
        const std::string head = "<html><a href=\"http://192.0.2.10/cgi\">A</a>";
        {
            std::ofstream out(www("big.html"), std::ios::binary);
            out << head;
            const std::string block(1 << 20, 'p');
            for (int i = 0; i < 20; ++i)
                out << block;
        }
        PageCheck check;
        check.shell.st.currentIP = "192.0.2.10";
        check.shell.st.currentHost = "homepc.example.test";
        // The bound comes from pageCheckBound(9). The file is head plus 20 MiB, and the fetched
        // text must be exactly `bound` bytes, start with the head, and log one "page.cut".
        const std::uint64_t bound = publish::pageCheckBound(9);
        std::string text;
        QCOMPARE(remote::fetchPage(check.shell, address.toStdString(), bound, text),
                 std::optional(publish::PageAnswer::Page));
        QCOMPARE(text.size(), std::size_t(bound));
        QVERIFY(text.starts_with(head));
        QCOMPARE(check.logged("page.cut"), 1);
        // The beginning shows the current address: the page is current, nothing is uploaded.
        const auto id =
            check.add(address.toStdString(), "<html><a href=\"http://old.example.test/cgi\">A</a>");
        check.shell.goOnline("192.0.2.10", "homepc.example.test");
        check.cycle->command4Click();
        QVERIFY(check.shell.st.pageCurrent.at(id));
        QCOMPARE(check.logged("page.republished"), 0);
        ::unlink(www("big.html").c_str());
    }

    // After an address change the monitor takes a new baseline; a remote file that the server
    // says is unchanged (304) and whose copy on disk still has the bytes last fetched is kept,
    // not downloaded again. After an activation every file is downloaded whole, as before.
    void addressChangeKeepsUnchangedDownloads() {
        spit(www("k.txt"), "kept across address changes");
        const std::string local = dir() + "/down/k.txt";
        ::unlink(local.c_str());
        Monitored m;
        // Starts inactive, so the first command4Click below activates.
        m.shell.check("Check3", false);
        m.shell.control<QPushButton>("Command4")->setText("Activate");
        const auto id = m.add("https://www.example.test/k.txt", local);
        // The cycle has no services of its own; its passes reach the monitor through
        // onCheckTextFiles.
        publish::Cycle cycle(m.shell, {});
        m.shell.onCheckTextFiles = [&m] { m.monitor->checkTextFiles(); };
        const auto lastRequest = [] { return accessLog().back(); };
        const std::string full = "GET /k.txt HTTP/1.1|200|GET",
                          notModified = "GET /k.txt HTTP/1.1|304|GET";
        struct stat before {
        }, after{};

        m.shell.goOnline("192.0.2.10", "homepc.example.test");
        cycle.command4Click();
        // The first pass after an activation is a baseline that downloads whole, which the access
        // log shows as a 200.
        cycle.timer1Timer(); // the baseline after the activation: downloaded whole
        QCOMPARE(lastRequest(), full);
        QCOMPARE(slurp(local), std::string("kept across address changes"));
        cycle.timer1Timer();
        QCOMPARE(lastRequest(), notModified);

        ::stat(local.c_str(), &before);
        m.shell.goOnline("198.51.100.7", "homepc2.example.test");
        // A new address also starts a baseline. Because the server answers 304 and the file still
        // has the last fetched bytes, the copy is kept.
        cycle.timer1Timer(); // the address changed: a baseline, answered by a 304
        QVERIFY(!m.shell.st.firstPass);
        QCOMPARE(lastRequest(), notModified);
        ::stat(local.c_str(), &after);
        // Same inode and same nanosecond mtime, so the file was neither replaced nor rewritten.
        QCOMPARE(after.st_ino, before.st_ino); // the same file, not a new copy
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        QVERIFY(!m.shell.st.lastContent.at(id).etag.empty());
        QVERIFY(noPartFiles(dir() + "/down"));

        // A copy changed on disk is written again, whole, at the next address change.
        spit(local, "edited here");
        // The copy on disk no longer matches what was fetched, so this address-change baseline
        // downloads whole.
        m.shell.goOnline("192.0.2.10", "homepc.example.test");
        cycle.timer1Timer();
        QCOMPARE(lastRequest(), full);
        QCOMPARE(slurp(local), std::string("kept across address changes"));

        // An activation's baseline downloads whole, whatever the copy on disk.
        cycle.command4Click(); // deactivates
        cycle.command4Click(); // activates
        cycle.timer1Timer();
        QCOMPARE(lastRequest(), full);
        QVERIFY(m.notes.empty());
        // Five fetches in all: the activation's 200, a 304, the address change's 304, the full
        // download after the local edit, and the second activation's 200.
        QCOMPARE(m.fetches, 5);
    }

    // The login as a whole has its own bound: a slow server that answers each reply in time
    // logs in although the whole login takes longer than the connect bound.
    void slowFtpLoginWithinItsOwnBound_data() {
        QTest::addColumn<int>("loginSeconds");
        QTest::addColumn<bool>("ok");
        QTest::newRow("login bound longer than the login") << 20 << true;
        QTest::newRow("login bound shorter than the login") << 2 << false;
    }
    void slowFtpLoginWithinItsOwnBound() {
        QFETCH(int, loginSeconds);
        QFETCH(bool, ok);
        // 700 ms before every reply, so the login outlasts the 1-second connect bound. Each reply
        // is inside the 5-second reply bound. The login bound alone decides: 20 seconds passes, 2
        // seconds fails.
        SlowFtpPeer peer(std::chrono::milliseconds(700));
        ftp::FtpTimeouts t;
        t.connect = std::chrono::seconds(1);
        t.response = std::chrono::seconds(5);
        t.login = std::chrono::seconds(loginSeconds);
        auto client = ftp::makeFtpClient(t);
        client->setHostName("ftp://www.example.test:2121");
        client->setUserName("user");
        client->setPassword("pw");
        const Status s = client->login();
        QVERIFY2(s.ok() == ok, s.ok() ? "logged in" : s.error().text.c_str());
        (void)client->logout();
    }

    // Within a cycle (connections kept), uploads to one account through fresh clients go over
    // one SSH login; FTP over TLS logs in for each (vsftpd would refuse the next data
    // connection of a TLS 1.3 session that goes on); each file arrives.
    void sessionsAreKeptWithinACycle_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("login");
        QTest::addColumn<int>("logins");
        QTest::newRow("ftpes://") << "ftpes://ftp.example.test"
                                  << "ftpuser"
                                  << "ftppass"
                                  << "vsftpd-21.log"
                                  << "OK LOGIN" << 3;
        QTest::newRow("ftps://") << "ftps://ftp.example.test"
                                 << "ftpuser"
                                 << "ftppass"
                                 << "vsftpd-990.log"
                                 << "OK LOGIN" << 3;
        QTest::newRow("sftp://") << "sftp://sftp.example.test:2222"
                                 << "sftpuser"
                                 << "sftppass"
                                 << "sshd/sshd.log"
                                 << "Accepted password for sftpuser" << 1;
    }
    // Counts login lines in the server's log before and after three uploads inside one
    // KeepConnections scope. FTP over TLS must show three logins and SFTP one, and every file must
    // arrive.
    void sessionsAreKeptWithinACycle() {
        QFETCH(QString, server);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, log);
        QFETCH(QString, login);
        QFETCH(int, logins);
        const std::string logFile = dir() + "/" + log.toStdString();
        const int before = occurrences(logFile, login.toStdString());
        const std::string local = dir() + "/up.txt";
        {
            net::KeepConnections cycle;
            for (int i = 0; i < 3; ++i) {
                spit(local, "kept " + std::to_string(i));
                const std::string name = "kept-" + std::to_string(i) + ".txt";
                const Status s = upload(server.toStdString(), user.toStdString(),
                                        password.toStdString(), name, local);
                QVERIFY2(s.ok(), s.ok() ? "" : s.error().text.c_str());
                QCOMPARE(slurp(dir() + "/home/" + user.toStdString() + "/" + name),
                         "kept " + std::to_string(i));
            }
        }
        QCOMPARE(occurrences(logFile, login.toStdString()) - before, logins);
    }

    // Within a cycle, fetches from one web server go over one connection; outside a cycle
    // each has its own.
    void webConnectionsAreKeptWithinACycle() {
        spit(www("k.txt"), "kept");
        const std::string conns = dir() + "/logs/connections.log";
        // Takes the last n lines of the connections log and counts distinct connection ids, the
        // text before the first space. One id means the n fetches shared a connection.
        const auto connectionsOfLast = [&conns](std::size_t n) {
            std::vector<std::string> lines;
            std::ifstream in(conns);
            for (std::string l; std::getline(in, l);)
                lines.push_back(l);
            std::set<std::string> ids;
            for (std::size_t i = lines.size() >= n ? lines.size() - n : 0; i < lines.size(); ++i)
                ids.insert(lines[i].substr(0, lines[i].find(' ')));
            return ids.size();
        };
        {
            net::KeepConnections cycle;
            for (int i = 0; i < 3; ++i)
                QCOMPARE(get("https://www.example.test/k.txt").body, std::string("kept"));
        }
        // Inside the KeepConnections scope the three fetches shared one connection.
        QCOMPARE(connectionsOfLast(3), std::size_t(1));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(get("https://www.example.test/k.txt").body, std::string("kept"));
        // Outside any scope, each of the three fetches opened its own connection.
        QCOMPARE(connectionsOfLast(3), std::size_t(3));
    }

    void uploadRefusesWhatIsNotAFile() {
        const std::string fifo = dir() + "/fifo";
        ::mkfifo(fifo.c_str(), 0600);
        // The FIFO has no writer, so a read would block. The upload must refuse it with "not a
        // regular file" instead of opening it.
        const Status s = upload("ftpes://ftp.example.test", "ftpuser", "ftppass", "fifo.txt", fifo);
        QVERIFY(!s.ok());
        QVERIFY(s.error().text.find("not a regular file") != std::string::npos);
    }
};

QTEST_MAIN(ServersTest)
#include "servers_test.moc"
