// Address detection, the remote fetch and clock synchronisation in the real main window (the
// app's test fixture), with real components against real peers inside the test's own
// network namespace: the hosts file says which addresses the computer has and what they are
// called, kelTCP1 is the real control, the time servers' names all lead to inetd's time
// service, and the clock setter only records.
#include "app/testing.h"
#include "clock/clock.h"
#include "keltcp/keltcp.h"
#include "outside/com/com.h"
#include "outside/conf/conf.h"
#include "outside/ftp/ftp_client.h"
#include "outside/log/log.h"
#include "outside/socket/socket.h"
#include "outside/timeclient/time_client.h"
#include "publish/address/address.h"
#include "shell/forms/forms.h"
#include "shell/forms/keltcp_host.h"
#include "sync/remote/remote.h"
#include "tests/peers/peers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <mutex>

using namespace vt;
using namespace std::chrono;
using peers::ScriptedPeer;

namespace {

const std::string kServer = "192.0.2.10";
const std::string kOther = "198.51.100.7";

// Every time server's name leads to the namespace's time service.
std::string timeServerLines() {
    std::string lines;
    for (int i = 1; i <= 37; ++i)
        lines += kServer + "\t" + clocksync::timeServerName(i) + "\n";
    return lines;
}

// The hosts file: the computer's own lines first (the reverse look-up takes the first line
// of an address), then the servers' names, then the time servers.
void useHosts(const std::string& ownLines) {
    QVERIFY2(peers::setHosts("127.0.0.1\tlocalhost\n" + ownLines + kServer +
                             "\twww.example.test\n" + kOther + "\tgw.example.test\n" +
                             timeServerLines()),
             "run this test through tests/peers/netns-run");
}

// kelTCP1 with addresses given by the test, counting the calls.
class ScriptedKelTcp : public forms::KelTcpHost {
  public:
    // Index i of this list answers localHostIPnth(i). Past the end, the answer is an empty string,
    // which ends the list of addresses.
    std::vector<std::string> addresses;
    std::string name = "vthost";
    // Counts calls to both methods.
    int calls = 0;
    Result<std::string> localHostIPnth(std::int16_t i) override {
        ++calls;
        return i < static_cast<int>(addresses.size()) ? addresses[static_cast<std::size_t>(i)]
                                                      : std::string();
    }
    Result<std::string> localHostName() override {
        ++calls;
        return name;
    }
};

// The main window with real network components.
struct Window {
    testing::Fixture fx;
    // fx is declared before form, so it is built first and fx.form() is valid when the reference
    // is bound.
    Form1& form;
    // Shared with every time client the factory makes, so a test can count clock settings
    // whichever client instance did the setting.
    std::shared_ptr<timeproto::RecordingClockSetter> clock =
        std::make_shared<timeproto::RecordingClockSetter>();
    std::shared_ptr<ScriptedKelTcp> scripted; // null: the real kelTCP
    // A count of 0 proves that detectAddress never asked for an address.
    int kelTcpMade = 0;

    Window() : form(fx.form()) {
        forms::Factories f;
        // The clock is captured by value, so each new client after an unload still records into
        // the same setter. The 1.5 s answer limit keeps the failing sync cases well under their 4
        // s bound.
        f.timeClient = [c = clock] {
            timeproto::QueryTimeouts t;
            t.answer = milliseconds(1500);
            return std::shared_ptr<hosted::TimeClient>(timeproto::makeTimeClient(c, t));
        };
        f.ftpClient = [] { return std::shared_ptr<hosted::FtpClient>(ftp::makeFtpClient()); };
        // The lambda holds this, so the Window must stay at its address for as long as its hidden
        // forms can make a kelTCP1.
        f.kelTcp = [this]() -> std::shared_ptr<forms::KelTcpHost> {
            ++kelTcpMade;
            if (scripted)
                return scripted;
            return forms::createKelTcpHost();
        };
        f.socket = [] {
            net::SocketTimeouts t;
            // A short read limit lets reads that get no answer end quickly.
            t.read = milliseconds(200);
            return std::shared_ptr<hosted::Socket>(net::makeSocket(t));
        };
        // This replaces the factories of this window's hidden forms only, so each test gets
        // controls built from the lambdas above.
        hidden().setFactories(f);
        setActive(true);
        fx.dialer->isConnected = true;
    }
    forms::HiddenForms& hidden() { return forms::hiddenForms(form.state()); }
    void setActive(bool on) {
        // The caption shows the next action, so "Deactivate" means monitoring is on, and
        // detectAddress reads the state from this text.
        form.control<QPushButton>("Command4")->setText(on ? "Deactivate" : "Activate");
    }
    void setCableModem(bool on) { form.control<QCheckBox>("Check5")->setChecked(on); }
    QString label(const char* name) { return form.control<QLabel>(name)->text(); }
    // Marking the status labels and lists lets a test see which of them a call empties or
    // rewrites, and which it leaves alone.
    void fillStatus() {
        for (const char* l : {"Label28", "Label29", "Label36", "Label30", "Label31", "Label32",
                              "Label33", "Label34"})
            form.control<QLabel>(l)->setText("before");
        form.control<QListWidget>("List1_0")->addItem("http://a.example.test/");
        form.control<QListWidget>("List1_1")->addItem("http://b.example.test/");
    }
    // Flags that keep the three clock chances of an address check closed.
    void noClockChances() {
        // Without these flags, detectAddress could synchronise the clock and hold up the address
        // checks.
        auto& st = form.state();
        st.firstPass = false;
        st.syncRequested = false;
        st.hourSyncDone = true;
        st.daySyncDone = true;
    }
    void onLine() {
        // An address that is not loopback and a host that is not the computer's own pass
        // readRemote's off-line test.
        auto& st = form.state();
        st.currentIP = QString::fromStdString(kServer);
        st.currentHost = "www.example.test";
    }
};

} // namespace

// Qt Test runs each private slot as a test, and feeds the rows of a matching _data slot to it one
// at a time.
class NetWindowTest : public QObject {
    Q_OBJECT

  private slots:
    // Runs once before all tests. The registry is written under a temporary XDG_DATA_HOME, so the
    // user's own registry is left untouched.
    void initTestCase() {
        // kelTCP is created by its class id from the per-user component registry.
        QVERIFY(home_.isValid());
        qputenv("XDG_DATA_HOME", home_.path().toUtf8());
        const QByteArray lib = qgetenv("VT_KELTCP_LIB");
        QVERIFY2(!lib.isEmpty(), "VT_KELTCP_LIB must name libkelTCP.so");
        QVERIFY(com::registry::registerClass(
            {keltcp::CLSID_kelTCP, keltcp::ProgID_kelTCP, "kelTCP", lib.toStdString()}));
    }

    // --- DetectAddress -----------------------------------------------------------------

    void detectAddress_data() {
        QTest::addColumn<QString>("ownLines");
        QTest::addColumn<bool>("cableModem");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("minimumMs");

        // On dial-up the last address read wins, here the second one.
        QTest::newRow("dial-up, two addresses: the second wins")
            << "192.0.2.10\tvthost\n198.51.100.7\tgw.example.test vthost\n"
            << false << true << "198.51.100.7"
            << "gw.example.test"
            << "Active,  Online" << 0;
        // A cable modem whose first address is loopback is taken as off line. The status shows it,
        // while currentHost keeps its old value.
        QTest::newRow("cable modem, first address 127.0.0.1: loud off line")
            << "127.0.0.1\tvthost\n198.51.100.7\tgw.example.test vthost\n"
            << true << false << "127.0.0.1"
            << "before-host"
            << "Active,  Offline" << 0;
        // The computer's own name marks a local address, so a cable modem waits 3 s and then takes
        // the next address.
        QTest::newRow("cable modem, first name is the computer's own: next after 3 s")
            << "192.0.2.10\tvthost\n198.51.100.7\tgw.example.test vthost\n"
            << true << true << "198.51.100.7"
            << "gw.example.test"
            << "Active,  Online" << 3000;
        QTest::newRow("cable modem, first address has a public name")
            << "198.51.100.7\tgw.example.test vthost\n192.0.2.10\tvthost\n"
            << true << true << "198.51.100.7"
            << "gw.example.test"
            << "Active,  Online" << 0;
        // The own-name check ignores case (VTHOST against vthost). When it fails on dial-up, the
        // result is off line and the status labels keep "before".
        QTest::newRow("dial-up, the only name is the computer's own: quiet off line")
            << "192.0.2.10\tVTHOST\n"
            << false << false << "192.0.2.10"
            << "VTHOST"
            << "before" << 0;
        // Twelve numbered addresses are built, but detectAddress reads only indices 0 to 10. On
        // dial-up the last of these wins: index 10, which is 203.0.113.11.
        std::string twelve;
        for (int i = 1; i <= 12; ++i)
            twelve += "203.0.113." + std::to_string(i) + "\thost" + std::to_string(i) +
                      ".example.test vthost\n";
        QTest::newRow("dial-up, twelve addresses: index 10 is the last read")
            << QString::fromStdString(twelve) << false << true << "203.0.113.11"
            << "host11.example.test"
            << "Active,  Online" << 0;
    }

    void detectAddress() {
        QFETCH(QString, ownLines);
        QFETCH(bool, cableModem);
        QFETCH(bool, online);
        QFETCH(QString, ip);
        QFETCH(QString, host);
        QFETCH(QString, status);
        QFETCH(int, minimumMs);
        useHosts(ownLines.toStdString());
        Window w;
        w.setCableModem(cableModem);
        w.fillStatus();
        w.noClockChances();
        // A sentinel value shows whether currentHost gets rewritten.
        w.form.state().currentHost = "before-host";

        QElapsedTimer timer;
        timer.start();
        // The result starts at the opposite of the expected value, so the comparison proves that
        // detectAddress writes it.
        bool result = !online;
        address::detectAddress(w.form, result);
        QCOMPARE(result, online);
        // The main window's waits run on a coarse timer (within 5 %).
        QVERIFY2(timer.elapsed() >= minimumMs * 95 / 100,
                 qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(w.form.state().currentIP, ip);
        QCOMPARE(w.form.state().currentHost, host);
        QCOMPARE(w.label("Label28"), status);
        QCOMPARE(w.form.state().isOnline, online);
        if (online) {
            QCOMPARE(w.label("Label29"), ip);
            QCOMPARE(w.label("Label36"), host);
            QCOMPARE(w.form.windowTitle(), " Vantora - Active [" + ip + "]");
        } else {
            // Off line the hidden hosts are closed, so the next cycle gets fresh controls.
            QVERIFY(!w.hidden().form2Loaded());
            QVERIFY(!w.form.state().form2Loaded);
        }
        QCOMPARE(w.label("Label31"), QString("before")); // only the off-line line test empties
    }

    // While inactive, nothing is touched: the result, the labels, currentIP and the factory all
    // stay as they were.
    void detectAddressDoesNothingWhileInactive() {
        useHosts("192.0.2.10\tvthost\n");
        Window w;
        w.setActive(false);
        w.fillStatus();
        bool online = true;
        address::detectAddress(w.form, online);
        QVERIFY(online);
        QCOMPARE(w.kelTcpMade, 0);
        QCOMPARE(w.label("Label28"), QString("before"));
        QCOMPARE(w.form.state().currentIP, QString());
    }

    // On dial-up without a line, no address is asked for. The labels and lists are emptied and the
    // state turns off line.
    void detectAddressDialUpWithoutLine() {
        useHosts("192.0.2.10\tvthost\n");
        Window w;
        w.fx.dialer->isConnected = false;
        w.fillStatus();
        w.form.state().isOnline = true;
        bool online = true;
        address::detectAddress(w.form, online);
        QVERIFY(!online);
        QCOMPARE(w.kelTcpMade, 0); // no address asked
        QCOMPARE(w.label("Label28"), QString("Active,  Offline"));
        QCOMPARE(w.form.windowTitle(), QString("Vantora  -  ACTIVE  [Offline]"));
        for (const char* l :
             {"Label29", "Label36", "Label30", "Label31", "Label32", "Label33", "Label34"})
            QCOMPARE(w.label(l), QString());
        QCOMPARE(w.form.control<QListWidget>("List1_0")->count(), 0);
        QCOMPARE(w.form.control<QListWidget>("List1_1")->count(), 0);
        QVERIFY(!w.form.state().isOnline);
    }

    void detectAddressReverseLookup() {
        useHosts("192.0.2.10\tvthost\n");
        // An address without a name takes its own text as the name, as a resolving ping
        // shows it; a look-up that does not end in time ends quietly off line.
        for (bool silentResolver : {false, true}) {
            peers::DnsStub resolver(silentResolver ? peers::DnsStub::Mode::Silent
                                                   : peers::DnsStub::Mode::NoSuchName);
            QVERIFY(resolver.ready());
            Window w;
            w.scripted = std::make_shared<ScriptedKelTcp>();
            w.scripted->addresses = {"203.0.113.77"};
            w.noClockChances();
            w.fillStatus();
            w.form.state().currentHost = "old.example.test";
            address::DetectLimits limits;
            // The 300 ms limit is what the 2 s bound below relies on.
            limits.reverseLookup = milliseconds(300);
            QElapsedTimer timer;
            timer.start();
            // online starts opposite to the expected result, so the comparison proves that it was
            // written.
            bool online = silentResolver;
            address::detectAddress(w.form, online, limits);
            QVERIFY(timer.elapsed() < 2000);
            QCOMPARE(online, !silentResolver);
            QCOMPARE(w.form.state().currentIP, QString("203.0.113.77"));
            QCOMPARE(w.form.state().currentHost,
                     silentResolver ? QString("old.example.test") : QString("203.0.113.77"));
            QCOMPARE(w.label("Label28"),
                     silentResolver ? QString("before") : QString("Active,  Online"));
            // At least one question must reach the stub, which proves that the hosts file did not
            // answer.
            QVERIFY(resolver.questions() > 0);
        }
    }

    // syncs is the number of clock settings expected. As the rows show, the hourly flag counts
    // only when Combo3 is at index 0, the daily flag only when it is at 1, and a first pass with
    // neither flag done gives all three chances.
    void detectAddressClockChances_data() {
        QTest::addColumn<bool>("firstPass");
        QTest::addColumn<bool>("requested");
        QTest::addColumn<int>("combo3");
        QTest::addColumn<bool>("hourDone");
        QTest::addColumn<bool>("dayDone");
        QTest::addColumn<int>("syncs");
        QTest::newRow("all three") << true << false << 0 << false << false << 3;
        QTest::newRow("request only") << false << true << 0 << true << true << 1;
        QTest::newRow("hourly chance") << false << false << 0 << false << true << 1;
        QTest::newRow("hourly flag ignored once a day")
            << false << false << 1 << false << true << 0;
        QTest::newRow("daily chance") << false << false << 1 << true << false << 1;
        QTest::newRow("none") << false << false << 0 << true << true << 0;
    }

    void detectAddressClockChances() {
        QFETCH(bool, firstPass);
        QFETCH(bool, requested);
        QFETCH(int, combo3);
        QFETCH(bool, hourDone);
        QFETCH(bool, dayDone);
        QFETCH(int, syncs);
        useHosts("198.51.100.7\tgw.example.test vthost\n");
        peers::TimeService time(kServer);
        QVERIFY(time.ready());
        Window w;
        // Option9 makes each sync set the clock, so clock->calls counts the syncs.
        w.form.control<QRadioButton>("Option9")->setChecked(true); // each sync sets the clock
        w.form.control<QComboBox>("Combo3")->setCurrentIndex(combo3);
        auto& st = w.form.state();
        st.firstPass = firstPass;
        st.syncRequested = requested;
        st.hourSyncDone = hourDone;
        st.daySyncDone = dayDone;
        QVERIFY(address::detectAddress(w.form));
        QCOMPARE(static_cast<int>(w.clock->calls.size()), syncs);
        // After the call, the hourly flag is done unless Combo3 ignores it. The daily flag is
        // always done and any request is cleared.
        QVERIFY(st.hourSyncDone || combo3 != 0);
        QVERIFY(st.daySyncDone);
        QVERIFY(!st.syncRequested);
    }

    // --- The page check over the bare request ------------------------------------------

    // A page not on the server yet: a server that answers the bare request with a status line
    // other than 2xx has not got the page, so it is published; the log says once that
    // "Use HTTP/1.1 for http:// addresses" would ask such a server properly. No answer at all
    // publishes nothing.
    void pageCheckPublishesWhenTheBareAnswerIsNotThePage_data() {
        // mode selects how the scripted web server answers. reply is what it sends, published says
        // whether the page ends up on the FTP server, and advised says whether the HTTP/1.1 advice
        // is logged.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("published");
        QTest::addColumn<bool>("advised");
        const int reply = int(ScriptedPeer::Mode::Reply);
        QTest::newRow("HTTP/1.0 404")
            << reply << "HTTP/1.0 404 Not Found\r\n\r\n<h1>404</h1>" << true << true;
        QTest::newRow("HTTP/1.1 400") << reply << "HTTP/1.1 400 Bad Request\r\n\r\n"
                                      << true << true;
        QTest::newRow("an error page without a status line")
            << reply << "<h1>Not Found</h1>" << true << false;
        QTest::newRow("reset without an answer")
            << int(ScriptedPeer::Mode::Reset) << "" << false << false;
        QTest::newRow("stalls") << int(ScriptedPeer::Mode::Stall) << "" << false << false;
    }
    void pageCheckPublishesWhenTheBareAnswerIsNotThePage() {
        QFETCH(int, mode);
        QFETCH(QString, reply);
        QFETCH(bool, published);
        QFETCH(bool, advised);
        useHosts("192.0.2.10\tvthost\n198.51.100.7\tgw.example.test\n");
        conf::Settings settings;
        // A stall ends after 1 s, so the stalls row stays short.
        settings.setInt("servers", "stallSeconds", 1);
        conf::setCurrent(settings);
        ScriptedPeer peer(kOther, 80, ScriptedPeer::Mode(mode), reply.toStdString());
        QVERIFY(peer.ready());
        peers::TempDir home;
        peers::FtpServer ftp(kServer, 21, "vtuser", "vt-pass", home.path());
        QVERIFY(ftp.ready());
        std::mutex m;
        int advice = 0;
        // The sink may be called from worker threads, hence the lock. It counts only lines that
        // hold the advice.
        log::setSink([&](log::Level, const std::string& line) {
            std::lock_guard lock(m);
            advice += line.find("Use HTTP/1.1 for http:// addresses") != std::string::npos;
        });
        Window w;
        w.onLine();
        w.form.state().isOnline = true;
        w.setCableModem(true);
        w.form.control<QRadioButton>("Option4")->setChecked(true); // "My IP Address"
        // A page per row: the advice is given once per page.
        const std::string name =
            "p" + std::to_string(std::hash<std::string>{}(QTest::currentDataTag())) + ".html";
        const std::string stored = "<a href=\"http://old.example.test/cam\">Cam</a>";
        w.fx.catalogue->table("Main").push_back({{"FileID", 1},
                                                 {"FileName", name},
                                                 {"WithLinks", 0},
                                                 {"FilePart", stored},
                                                 {"WebSite", "http://gw.example.test/" + name},
                                                 {"FTPsite", "www.example.test"},
                                                 {"UsName", "vtuser"},
                                                 {"Password", "vt-pass"},
                                                 {"FTPsubdir", ""}});
        // LinkStart is the 1-based offset of the old link in FilePart (9 + 1 = 10). LinkEnd holds
        // that link's length, 27. The published text shows MY_COMPUTER in MyLink replaced by the
        // current IP.
        w.fx.catalogue->table("FileInfos")
            .push_back({{"LinkID", 1},
                        {"FileID", 1},
                        {"LinkStart", static_cast<std::int64_t>(stored.find("http://old") + 1)},
                        {"LinkEnd", static_cast<std::int64_t>(
                                        std::string("http://old.example.test/cam").size())},
                        {"MyLink", "http://MY_COMPUTER/cam"}});
        // The check runs twice, so the comparison below shows that the advice is logged once per
        // page, not once per check.
        w.form.checkIP();
        w.form.checkIP();
        // The sink and settings are reset before any compare can return early and leave them set
        // for later tests.
        log::setSink({});
        conf::setCurrent({});
        QCOMPARE(peers::readFile(home.file(name)),
                 published ? std::string("<a href=\"http://192.0.2.10/cam\">Cam</a>")
                           : std::string());
        QCOMPARE(advice, advised ? 1 : 0);
        // Label33 shows the number of pages published.
        QCOMPARE(w.label("Label33"), published ? QString("1") : QString());
    }

    // --- ReadRemote ------------------------------------------------------------------

    void readRemoteFromNginx() {
        useHosts("192.0.2.10\tvthost\n");
        peers::TempDir www;
        std::string page;
        // 200 paragraphs make a page of several kilobytes, so reading it takes more than one small
        // read.
        for (int i = 0; i < 200; ++i)
            page += "<p>paragraph " + std::to_string(i) + "</p>\n";
        QVERIFY(peers::writeFile(www.file("dir/page.html"), page));
        peers::Nginx nginx(kServer, 80, www.path());
        QVERIFY(nginx.ready());
        Window w;
        w.onLine();
        // remport is not used: 8080 still fetches from port 80 (nothing listens on 8080).
        for (const char* port : {"80", "8080", ""}) {
            std::string text = "stale";
            QVERIFY(remote::readRemote(w.form, "www.example.test", "/dir/page.html", port, text));
            QCOMPARE(text, page);
        }
        // A missing file gives the server's bare 404 page, which is a document like any other.
        std::string text;
        QVERIFY(remote::readRemote(w.form, kServer, "/missing.html", "80", text));
        QVERIFY(text.find("404") != std::string::npos);
        // The request is the bare line: 20 bytes for /dir/page.html, nothing else.
        const auto log = nginx.accessLog();
        // Four requests were made: three for the page and one for the missing file. Each entry
        // reads request|bytes|status. "GET /missing.html" plus CRLF is 19 bytes.
        QCOMPARE(static_cast<int>(log.size()), 4);
        QCOMPARE(QString::fromStdString(log[0]), QString("GET /dir/page.html|20|200"));
        QCOMPARE(QString::fromStdString(log[3]), QString("GET /missing.html|19|404"));
    }

    void readRemoteKeepsWhatTheServerSends() {
        useHosts("192.0.2.10\tvthost\n");
        const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>x</p>\n";
        ScriptedPeer peer(kOther, 80, ScriptedPeer::Mode::Reply, reply);
        QVERIFY(peer.ready());
        Window w;
        w.onLine();
        std::string text;
        // The space in the path is sent as it is, and port 8080 still reaches port 80.
        QVERIFY(remote::readRemote(w.form, "gw.example.test", "/a b.html", "8080", text, 3));
        QCOMPARE(text, reply); // headers stay in the text
        QCOMPARE(peer.received().at(0), std::string("GET /a b.html\r\n"));
    }

    void readRemoteFailures_data() {
        // mode selects how the scripted peer answers, or -1 for no peer. reached says whether a
        // connection must be made. Every row here must fail.
        QTest::addColumn<int>("mode"); // -1: no peer
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("reached");
        const int none = -1;
        QTest::newRow("empty host") << none << ""
                                    << ""
                                    << "/a.html" << false;
        QTest::newRow("empty path") << int(ScriptedPeer::Mode::Reply) << "x"
                                    << "gw.example.test"
                                    << "" << false;
        QTest::newRow("host that does not resolve") << none << ""
                                                    << "nowhere.example.test"
                                                    << "/a.html" << false;
        QTest::newRow("refused") << none << ""
                                 << "gw.example.test"
                                 << "/a.html" << false;
        // An empty document counts as a failure, and so do a reset, a stall past the 1.5 s total
        // and data past 256 KiB.
        QTest::newRow("document of no bytes") << int(ScriptedPeer::Mode::Reply) << ""
                                              << "gw.example.test"
                                              << "/a.html" << true;
        QTest::newRow("reset after some bytes") << int(ScriptedPeer::Mode::Reset) << "partial"
                                                << "gw.example.test"
                                                << "/a.html" << true;
        QTest::newRow("stalls forever") << int(ScriptedPeer::Mode::Stall) << ""
                                        << "gw.example.test"
                                        << "/a.html" << true;
        QTest::newRow("endless data")
            << int(ScriptedPeer::Mode::Endless) << QString(8192, QChar('x')) << "gw.example.test"
            << "/a.html" << true;
    }

    void readRemoteFailures() {
        QFETCH(int, mode);
        QFETCH(QString, reply);
        QFETCH(QString, host);
        QFETCH(QString, path);
        QFETCH(bool, reached);
        useHosts("192.0.2.10\tvthost\n198.51.100.7\tgw.example.test\n");
        std::optional<ScriptedPeer> peer;
        if (mode >= 0) {
            peer.emplace(kOther, 80, ScriptedPeer::Mode(mode), reply.toStdString());
            QVERIFY(peer->ready());
        }
        Window w;
        w.onLine();
        // The window keeps handling its events while the fetch waits.
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(50);
        remote::FetchLimits limits;
        limits.total = milliseconds(1500);
        limits.maxBytes = 256 * 1024;
        std::string text = "stale";
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!remote::readRemote(w.form, host.toStdString(), path.toStdString(), "80", text, 0,
                                    limits));
        // On failure the text is emptied, not left at "stale".
        QVERIFY(text.empty());
        QVERIFY(timer.elapsed() < 4000);
        if (peer)
            QCOMPARE(peer->connections() > 0, reached);
        if (reached) {
            // A fetch that ends within 100 ms may finish before the first tick.
            QVERIFY(ticks > 0 || timer.elapsed() < 100);
            QCOMPARE(peer->received().at(0), "GET " + path.toStdString() + "\r\n");
        }
    }

    // A bare answer that starts with a status line is taken as that status.
    void readRemoteStatusLine_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("ok");
        // 301, 404 and 503 answers fail. A 200 answer is kept whole, head included, and text that
        // begins with "HTTP" but is no status line counts as a document.
        QTest::newRow("301")
            << "HTTP/1.1 301 Moved Permanently\r\nLocation: https://x/\r\n\r\nmoved" << false;
        QTest::newRow("404") << "HTTP/1.0 404 Not Found\r\n\r\n<h1>404</h1>" << false;
        QTest::newRow("503") << "HTTP/1.1 503 Busy\r\n\r\n" << false;
        QTest::newRow("200 keeps its head") << "HTTP/1.1 200 OK\r\n\r\nbody" << true;
        QTest::newRow("plain document") << "HTTP is a protocol" << true;
        QTest::newRow("short plain document") << "HTTP" << true;
    }
    void readRemoteStatusLine() {
        QFETCH(QString, reply);
        QFETCH(bool, ok);
        useHosts("192.0.2.10\tvthost\n198.51.100.7\tgw.example.test\n");
        ScriptedPeer peer(kOther, 80, ScriptedPeer::Mode::Reply, reply.toStdString());
        QVERIFY(peer.ready());
        Window w;
        w.onLine();
        std::string text = "stale";
        QCOMPARE(remote::readRemote(w.form, "gw.example.test", "/a.html", "80", text), ok);
        QCOMPARE(QString::fromStdString(text), ok ? reply : QString());
    }

    void readRemoteOfflineTest_data() {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("host");
        // In each row readRemote must refuse before any connection: no address, loopback, no host
        // name, or the computer's own name in another case.
        QTest::newRow("no address") << ""
                                    << "www.example.test";
        QTest::newRow("loopback") << "127.0.0.1"
                                  << "www.example.test";
        QTest::newRow("no host name") << "192.0.2.10"
                                      << "";
        QTest::newRow("the computer's own name") << "192.0.2.10"
                                                 << "VtHost";
    }

    void readRemoteOfflineTest() {
        QFETCH(QString, ip);
        QFETCH(QString, host);
        useHosts("192.0.2.10\tvthost\n198.51.100.7\tgw.example.test\n");
        ScriptedPeer peer(kOther, 80, ScriptedPeer::Mode::Reply, "document");
        Window w;
        w.form.state().currentIP = ip;
        w.form.state().currentHost = host;
        (void)w.hidden().socket1(); // Form6 loaded before
        std::string text = "stale";
        QVERIFY(!remote::readRemote(w.form, "gw.example.test", "/a.html", "80", text));
        QCOMPARE(peer.connections(), 0); // the network is not touched
        QVERIFY(!w.hidden().form2Loaded());
        QVERIFY(!w.hidden().form6Loaded());
    }

    void readRemoteDialUpLineLost() {
        useHosts("192.0.2.10\tvthost\n198.51.100.7\tgw.example.test\n");
        ScriptedPeer peer(kOther, 80, ScriptedPeer::Mode::Reply, "document");
        Window w;
        w.onLine();
        // The dialer reports no line, so the line test after the read fails.
        w.fx.dialer->isConnected = false;
        std::string text;
        // The line test runs after each read: a dial-up user loses the fetch ...
        QVERIFY(!remote::readRemote(w.form, "gw.example.test", "/a.html", "80", text));
        QVERIFY(text.empty());
        QVERIFY(!w.hidden().form6Loaded());
        // ... a cable-modem user does not ask the dialer.
        w.setCableModem(true);
        QVERIFY(remote::readRemote(w.form, "gw.example.test", "/a.html", "80", text));
        QCOMPARE(text, std::string("document"));
    }

    // --- SyncClock -------------------------------------------------------------------

    void syncClockSetsTheClockWhenChosen() {
        useHosts("192.0.2.10\tvthost\n");
        peers::TimeService time(kServer);
        QVERIFY(time.ready());
        Window w;
        auto& st = w.form.state();
        w.form.control<QRadioButton>("Option9")->setChecked(true);
        // Setting the clock must reset this correction to 0.
        st.clockCorrection = 0.25;
        clocksync::syncClock(w.form);
        QCOMPARE(static_cast<int>(w.clock->calls.size()), 1);
        // The time service gives the real time, so the value set must be within 3 s of now.
        QVERIFY(std::abs(w.clock->calls[0] - std::time(nullptr)) <= 3);
        QCOMPARE(st.clockCorrection, 0.0);
        const QDateTime utc = QDateTime::currentDateTimeUtc();
        QCOMPARE(st.gmtDate, utc.date().toString(Qt::ISODate));
        const QTime gmt = QTime::fromString(st.gmtTime, "hh:mm:ss");
        QVERIFY(gmt.isValid());
        QVERIFY(std::abs(gmt.secsTo(utc.time())) <= 3);
        const QTime local = QTime::fromString(st.serverLocalTime, "hh:mm:ss");
        QVERIFY(std::abs(local.secsTo(QTime::currentTime())) <= 3);

        // "Do not synchronize": the values are refreshed, the clock is left alone.
        w.form.control<QRadioButton>("Option10")->setChecked(true);
        st.clockCorrection = 0.25;
        w.form.control<QPushButton>("Command8")->setEnabled(true);
        QTest::mouseClick(w.form.control<QPushButton>("Command8"), Qt::LeftButton);
        QCOMPARE(static_cast<int>(w.clock->calls.size()), 1);
        QVERIFY(std::abs(st.clockCorrection) < 5.0 / 86400);
    }

    void syncClockEverySlotLeadsToTheServer() {
        useHosts("192.0.2.10\tvthost\n");
        peers::TimeService time(kServer);
        QVERIFY(time.ready());
        Window w;
        w.form.control<QRadioButton>("Option9")->setChecked(true);
        // Every slot's name resolves through the hosts file to kServer, so each of the 37 syncs
        // must set the clock once.
        for (int i = 1; i <= 37; ++i)
            clocksync::syncClockWith(w.form, i);
        QCOMPARE(static_cast<int>(w.clock->calls.size()), 37);
    }

    void syncClockFailuresChangeNothing_data() {
        QTest::addColumn<bool>("active");
        // mode selects how the scripted peer on port 37, the Time protocol's port, answers, or -1
        // when nothing listens. reached says whether a connection must be made. Every row must
        // leave the clock and state alone.
        QTest::addColumn<int>("mode"); // -1: nothing listens
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("reached");
        // The four bytes would be a valid answer, so this row shows that an inactive window does
        // not even connect.
        QTest::newRow("inactive") << false << int(ScriptedPeer::Mode::Greet) << "abcd" << false;
        QTest::newRow("short answer") << true << int(ScriptedPeer::Mode::Greet) << "ab" << true;
        QTest::newRow("no answer") << true << int(ScriptedPeer::Mode::Stall) << "" << true;
        QTest::newRow("refused") << true << -1 << "" << false;
    }

    void syncClockFailuresChangeNothing() {
        QFETCH(bool, active);
        QFETCH(int, mode);
        QFETCH(QString, reply);
        QFETCH(bool, reached);
        useHosts("192.0.2.10\tvthost\n");
        std::optional<ScriptedPeer> peer;
        if (mode >= 0)
            peer.emplace(kServer, 37, ScriptedPeer::Mode(mode), reply.toStdString());
        Window w;
        w.setActive(active);
        w.form.control<QRadioButton>("Option9")->setChecked(true);
        auto& st = w.form.state();
        // These non-zero values must survive every failing row unchanged.
        st.clockCorrection = 0.125;
        st.gmtOffset = 0.25;
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(50);
        QElapsedTimer timer;
        timer.start();
        w.form.control<QPushButton>("Command8")->setEnabled(true);
        QTest::mouseClick(w.form.control<QPushButton>("Command8"), Qt::LeftButton);
        QVERIFY(timer.elapsed() < 4000);
        // The 1.5 s answer limit sets how long a stalled server is waited for, and ticks grow only
        // if events are handled during that wait.
        if (mode == int(ScriptedPeer::Mode::Stall))
            QVERIFY(ticks > 0); // the window kept handling its events while it waited
        if (peer)
            QCOMPARE(peer->connections() > 0, reached);
        QVERIFY(w.clock->calls.empty());
        QCOMPARE(st.gmtDate, QString());
        QCOMPARE(st.gmtTime, QString());
        QCOMPARE(st.clockCorrection, 0.125);
        QCOMPARE(st.gmtOffset, 0.25);
    }

  private:
    // Serves as XDG_DATA_HOME for the whole run, so the registered class stays valid for every
    // test.
    QTemporaryDir home_;
};

// Builds the application object and runs every slot. The moc include supplies the Q_OBJECT code
// for this class.
QTEST_MAIN(NetWindowTest)
#include "window_test.moc"
