// Address detection through the sources in the real main window, the "Network Settings"
// window and its "Address" page, the republishing on address events, and the settings file
// read at start. Runs inside netns-run with 198.20.77.1 on lo and a default route; kelTCP1 is
// scripted, so the computer's name can resolve to 127.0.1.1 as on a stock desktop.
#include "app/network_settings.h"
#include "app/testing.h"
#include "outside/conf/conf.h"
#include "outside/log/log.h"
#include "publish/address/address.h"
#include "publish/address/panel.h"
#include "publish/address/republish.h"
#include "publish/cycle/cycle.h"
#include "shell/forms/forms.h"
#include "shell/forms/keltcp_host.h"
#include "shell/settings_panel.h"
#include "tests/peers/peers.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

using namespace vt;
using namespace std::chrono;

namespace {

const QString kPublic = "198.20.77.1";

class ScriptedKelTcp : public forms::KelTcpHost {
  public:
    std::vector<std::string> addresses;
    int calls = 0;
    Result<std::string> localHostIPnth(std::int16_t i) override {
        ++calls;
        return i < static_cast<int>(addresses.size()) ? addresses[static_cast<std::size_t>(i)]
                                                      : std::string();
    }
    Result<std::string> localHostName() override {
        ++calls;
        return std::string("vthost");
    }
};

struct Window {
    testing::Fixture fx;
    // Taken from the fixture in the constructor's initialiser list; fx is declared first so that
    // it is built before this reference binds to its form.
    Form1& form;
    // Handed out by the factory set in the constructor; that lambda captures this, so a Window is
    // used only where it was built and never copied or moved.
    std::shared_ptr<ScriptedKelTcp> kel = std::make_shared<ScriptedKelTcp>();

    // Routes the hidden forms' kelTCP factory to the scripted host, then puts the window in the
    // state the detection tests start from: active, cable modem checked, dialer connected, and no
    // first pass or pending sync.
    Window() : form(fx.form()) {
        forms::Factories f;
        f.kelTcp = [this]() -> std::shared_ptr<forms::KelTcpHost> { return kel; };
        forms::hiddenForms(form.state()).setFactories(f);
        // The button reading "Deactivate" is what the tests treat as active;
        // republishSettlesAndCoalesces sets "Activate" to make the window inactive.
        form.control<QPushButton>("Command4")->setText("Deactivate");
        form.control<QCheckBox>("Check5")->setChecked(true); // "I have Cable Modem"
        fx.dialer->isConnected = true;
        auto& st = form.state();
        // First pass and the sync request are cleared and both syncs marked done, so no start-up
        // or scheduled sync is waiting when a test calls in.
        st.firstPass = st.syncRequested = false;
        st.hourSyncDone = st.daySyncDone = true;
    }
    QString label(const char* name) { return form.control<QLabel>(name)->text(); }
    // Label28 holds the "Active,  Online/Offline" status; its tooltip carries the source that gave
    // the address, or the reasons none was usable.
    QString tip() { return form.control<QLabel>("Label28")->toolTip(); }
};

// An empty order leaves the key unset, so the sources list alone sets the order tried; the echo
// source is pointed at a port nothing serves, so the row that tries it expects "Couldn't connect
// to server".
conf::Settings withSources(const std::string& sources, bool acceptPrivate = false,
                           const std::string& order = "") {
    conf::Settings c;
    c.set("address", "sources", sources);
    if (!order.empty())
        c.set("address", "order", order);
    c.setBool("address", "accept_private", acceptPrivate);
    c.set("address", "echo_url", "http://198.20.77.1:9/ip"); // nothing listens there
    c.set("address", "echo_ms", "1000");
    return c;
}

// A panel another extension registers, to see that the window shows whatever is registered.
class ServersPanel : public SettingsPanel {
  public:
    using SettingsPanel::SettingsPanel;
    QString title() const override { return "Servers"; }
    // Reads servers.x with "none" as the fallback; store writes "stored", which the saved-file
    // check then finds.
    void load(const conf::Settings& s) override { value = s.get("servers", "x", "none"); }
    void store(conf::Settings& s) const override { s.set("servers", "x", "stored"); }
    std::string value;
};

} // namespace

// Each slot builds its own Window; init and cleanup reset the current settings around every test.
class AddressWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        QVERIFY2(peers::setHosts("127.0.0.1\tlocalhost\n127.0.1.1\tvthost\n198.20.77.1\t"
                                 "homepc.example.test\n"),
                 "run this test through tests/peers/netns-run");
        // Empty settings mean defaults, so no test inherits the sources of the one before.
        conf::setCurrent({});
    }
    void cleanup() { conf::setCurrent({}); }

    // --- detection through the sources ---------------------------------------------------

    void detection_data() {
        QTest::addColumn<QString>("sources");
        QTest::addColumn<QString>("order");
        QTest::addColumn<QStringList>("kelAddresses");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("tip");

        // With only the name source the loopback address is still stored as currentIP, yet the
        // window stays off line and the host keeps its "before" value; the empty tip means the
        // tooltip isn't compared.
        QTest::newRow("name only: the detection of old, loopback is loud off line")
            << "name"
            << "" << QStringList{"127.0.0.1"} << false << "127.0.0.1"
            << "before"
            << "";
        QTest::newRow("name gives 127.0.1.1, the interface gives the public address")
            << "name,interfaces"
            << "" << QStringList{"127.0.1.1"} << true << kPublic << "homepc.example.test"
            << "Address from interfaces (name: 127.0.1.1 is a loopback address; interfaces: "
               "198.20.77.1)";
        // The order puts interfaces first and they succeed, so the tooltip names only them and the
        // scripted host's call count must stay 0.
        QTest::newRow("interfaces first: the name is not asked")
            << "name,interfaces"
            << "interfaces,name" << QStringList{"127.0.1.1"} << true << kPublic
            << "homepc.example.test"
            << "Address from interfaces (interfaces: 198.20.77.1)";
        // When the name resolves to the public address it is the first source and wins; interfaces
        // are not listed.
        QTest::newRow("the name's own public address wins when it comes first")
            << "name,interfaces"
            << "" << QStringList{"198.20.77.1"} << true << kPublic << "homepc.example.test"
            << "Address from name (name: 198.20.77.1)";
        // Both sources fail, so currentIP and currentHost keep their seeded values and the tooltip
        // joins the two reasons with "; ".
        QTest::newRow("nothing usable: off line, the reasons in the tooltip")
            << "name,echo"
            << "" << QStringList{"127.0.1.1"} << false << "before-ip"
            << "before"
            << "No usable address: name: 127.0.1.1 is a loopback address; echo: Couldn't "
               "connect to server";
    }

    void detection() {
        QFETCH(QString, sources);
        QFETCH(QString, order);
        QFETCH(QStringList, kelAddresses);
        QFETCH(bool, online);
        QFETCH(QString, ip);
        QFETCH(QString, host);
        QFETCH(QString, tip);
        // Settings are made current before the Window is built, and detection reads them when it
        // runs.
        conf::setCurrent(withSources(sources.toStdString(), false, order.toStdString()));
        Window w;
        for (const QString& a : kelAddresses)
            w.kel->addresses.push_back(a.toStdString());
        // Seeded values show which fields detection overwrote and which it left alone.
        w.form.state().currentIP = "before-ip";
        w.form.state().currentHost = "before";
        // Starts as the opposite of the expected outcome, so a call that never sets the flag fails
        // the comparison.
        bool result = !online;
        address::detectAddress(w.form, result);
        QCOMPARE(result, online);
        QCOMPARE(w.form.state().isOnline, online);
        // Every row is either off line or expects an address other than "before-ip", so this
        // comparison runs for all five rows.
        if (ip != "before-ip" || !online)
            QCOMPARE(w.form.state().currentIP, ip);
        QCOMPARE(w.form.state().currentHost, host);
        QCOMPARE(w.label("Label28"),
                 online ? QString("Active,  Online") : QString("Active,  Offline"));
        // The address label shows the address only on line and is empty otherwise.
        QCOMPARE(w.label("Label29"), online ? ip : QString());
        if (!tip.isEmpty())
            QCOMPARE(w.tip(), tip);
        // Only rows that put interfaces first prove the name lookup was skipped.
        if (order.startsWith("interfaces"))
            QCOMPARE(w.kel->calls, 0);
    }

    void offlineIsLoggedOnce() {
        // The mutex guards lines in case the sink is called from more than one thread.
        std::mutex m;
        QStringList lines;
        log::setSink([&](log::Level, const std::string& line) {
            std::lock_guard lock(m);
            lines << QString::fromStdString(line);
        });
        Window w;
        w.kel->addresses = {"127.0.1.1"};
        // A successful detection first, so that the off-line outcome after it counts as a change
        // and is logged.
        conf::setCurrent(withSources("interfaces"));
        address::detectAddress(w.form); // found: the next off-line outcome is news
        conf::setCurrent(withSources("name,echo"));
        address::detectAddress(w.form);
        // Same sources and same reason as the call before, so this one adds no address.none line.
        address::detectAddress(w.form);
        log::setSink({});
        QCOMPARE(lines.filter("address.found").size(), 1);
        QCOMPARE(lines.filter("address.none").size(), 1);
        QVERIFY(lines.filter("address.none").first().contains("127.0.1.1 is a loopback address"));
    }

    // Default settings on a stock desktop, whose name resolves to 127.0.1.1: off line, and the
    // reason in the status line's tooltip (with the way to other sources) and in the log, once
    // per change of reason.
    void stockDesktopSaysWhyItIsOffline() {
        std::mutex m;
        QStringList lines;
        log::setSink([&](log::Level, const std::string& line) {
            std::lock_guard lock(m);
            lines << QString::fromStdString(line);
        });
        Window w;
        // Unchecked, which the comment calls the default; the off-line tooltips then gain the hint
        // pointing to the Address page.
        w.form.control<QCheckBox>("Check5")->setChecked(false); // the default: a line to watch
        const QString hint = "\nOther ways to find it: File > Network Settings… > Address";
        const std::pair<std::string, QString> steps[] = {
            {"198.20.77.1", "Address from name (name: 198.20.77.1)"},
            {"127.0.1.1", "No usable address: name: 127.0.1.1 is a loopback address" + hint},
            {"127.0.1.1", "No usable address: name: 127.0.1.1 is a loopback address" + hint},
            {"127.0.0.1", "No usable address: name: 127.0.0.1 is a loopback address" + hint},
            {"198.20.77.1", "Address from name (name: 198.20.77.1)"},
            {"127.0.1.1", "No usable address: name: 127.0.1.1 is a loopback address" + hint},
        };
        for (const auto& [address, tip] : steps) {
            w.kel->addresses = {address};
            // True exactly on the steps whose tooltip starts "Address", the ones where the name
            // gives the public address.
            QCOMPARE(address::detectAddress(w.form), tip.startsWith("Address"));
            QCOMPARE(w.tip(), tip);
        }
        log::setSink({});
        const QStringList none = lines.filter("address.none");
        QCOMPARE(none.size(), 3);
        // The tried= field ends the line; the first two entries are steps 2 and 4.
        QVERIFY(none[0].endsWith("tried=\"name: 127.0.1.1 is a loopback address\""));
        QVERIFY(none[1].endsWith("tried=\"name: 127.0.0.1 is a loopback address\""));
    }

    void ipv6InLinksInBrackets() {
        Window w;
        // The cycle reads the window's state when asked, so later changes to currentIP show in
        // publishedHost.
        publish::Cycle cycle(w.form, {});
        w.form.control<QRadioButton>("Option4")->setChecked(true); // "My IP Address"
        w.form.state().currentIP = "2001:db8::10";
        w.form.state().currentHost = "homepc.example.test";
        // With "My IP Address" chosen the published host is the IP, not currentHost; an IPv6
        // address is wrapped in brackets, an IPv4 one is left bare.
        QCOMPARE(cycle.publishedHost(), QString("[2001:db8::10]"));
        w.form.state().currentIP = kPublic;
        QCOMPARE(cycle.publishedHost(), kPublic);
    }

    // --- the settings window -------------------------------------------------------------

    void windowShowsEveryRegisteredPanelAndSaves() {
        QTemporaryDir dir;
        const std::string path = dir.filePath("vantora.conf").toStdString();
        Window w;
        Parts parts;
        // A copy of the registered pages plus one more, so the form's own parts stay unchanged.
        parts.settingsPanels = w.form.parts().settingsPanels;
        parts.settingsPanels.push_back([](QWidget* p) { return new ServersPanel(p); });
        NetworkSettings window(&w.form, parts, path);
        // The window opens on the address page; every other registered page follows it.
        const int registered = int(w.form.parts().settingsPanels.size());
        // The Address page comes first and each registered page follows, so ServersPanel, appended
        // last, sits at index registered.
        QCOMPARE(window.tabs()->count(), registered + 1);
        QCOMPARE(window.tabs()->tabText(0), QString("Address"));
        QCOMPARE(window.tabs()->tabText(registered), QString("Servers"));

        auto* panel = window.findChild<address::AddressPanel*>();
        QVERIFY(panel);
        auto* list = panel->findChild<QListWidget*>("AddressSources");
        // From default settings only the name source is checked; checking row 2 gives the saved
        // list "name,router".
        list->item(2)->setCheckState(Qt::Checked); // "My router"
        panel->findChild<QCheckBox*>("AddressPrivate")->setChecked(true);
        QVERIFY(window.apply());
        const conf::Settings saved = conf::Settings::load(path);
        QCOMPARE(saved.get("address", "sources"), std::string("name,router"));
        QCOMPARE(saved.get("address", "accept_private"), std::string("true"));
        QCOMPARE(saved.get("servers", "x"), std::string("stored"));
        // A successful apply also makes the saved settings the current ones.
        QCOMPARE(conf::current(), saved);
        QCOMPARE(QFile::permissions(QString::fromStdString(path)) & 0077,
                 QFileDevice::Permissions());

        // A file that cannot be written: the window says so and nothing changes.
        NetworkSettings broken(&w.form, parts, "/proc/no-such-folder/vantora.conf");
        broken.findChild<address::AddressPanel*>()
            ->findChild<QCheckBox*>("AddressIPv6")
            ->setChecked(true);
        QVERIFY(!broken.apply());
        QVERIFY(!broken.findChild<QLabel*>("NetworkSettingsProblem")->isHidden());
        // A failed apply leaves the current settings as the last good save.
        QCOMPARE(conf::current(), saved);
    }

    void addressPage() {
        // The stub stands in for the name source alone, reporting loopback; the interfaces line in
        // testNow shows the real interfaces were asked.
        address::AddressPanel panel(nullptr, [](const sources::Settings&) {
            return sources::Outcome{sources::Source::Name, "", "127.0.1.1 is a loopback address"};
        });
        panel.load(withSources("name,interfaces"));
        // Every text box and list has its caption as buddy; the tab order follows the layout.
        for (QLabel* l : panel.findChildren<QLabel*>())
            QVERIFY2(l->buddy(), qPrintable(l->text()));
        const char* order[] = {"AddressSources", "AddressUp",   "AddressDown",
                               "AddressEcho",    "AddressIPv6", "AddressPrivate",
                               "AddressReact",   "AddressTest", "AddressResults"};
        // Captions and other widgets with no focus are skipped, so each listed control must be the
        // next focusable one after the one before.
        for (std::size_t i = 1; i < std::size(order); ++i) {
            QWidget* from = panel.findChild<QWidget*>(order[i - 1]);
            QWidget* next = from->nextInFocusChain();
            while (next && next->focusPolicy() == Qt::NoFocus)
                next = next->nextInFocusChain();
            QCOMPARE(next->objectName(), QString(order[i]));
        }

        // Moving a source up changes the order tried.
        auto* list = panel.findChild<QListWidget*>("AddressSources");
        // With "name,interfaces" loaded, row 1 is interfaces; Up moves it to the top, and Down,
        // acting on the same item, moves it back.
        list->setCurrentRow(1);
        QTest::mouseClick(panel.findChild<QPushButton*>("AddressUp"), Qt::LeftButton);
        QCOMPARE(panel.shown().tried(),
                 (std::vector{sources::Source::Interfaces, sources::Source::Name}));
        QTest::mouseClick(panel.findChild<QPushButton*>("AddressDown"), Qt::LeftButton);
        QCOMPARE(panel.shown().tried(),
                 (std::vector{sources::Source::Name, sources::Source::Interfaces}));

        // "Test now" shows what each source gave and publishes nothing.
        const QStringList lines = panel.testNow();
        QCOMPARE(lines, (QStringList{"This computer's name: 127.0.1.1 is a loopback address",
                                     "This computer's network interfaces: 198.20.77.1"}));
        QCOMPARE(panel.findChild<QPlainTextEdit*>("AddressResults")->toPlainText(),
                 lines.join("\n"));
        // Neither testNow nor the unapplied edits reach the current settings.
        QCOMPARE(conf::current(), conf::Settings{});
    }

    void settingsFileAtStart() {
        QTemporaryDir dir;
        const QString path = dir.filePath("vantora.conf");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The line without "=" makes the whole file unreadable, so even its valid sources line is
        // dropped.
        f.write("[address]\nsources=name,router\nthis line is broken\n");
        f.close();
        QStringList lines;
        log::setSink(
            [&](log::Level, const std::string& line) { lines << QString::fromStdString(line); });
        // Set beforehand so the check below shows the load replaced it with defaults rather than
        // keeping it.
        conf::setCurrent(withSources("interfaces"));
        loadExtensionSettings(path.toStdString());
        log::setSink({});
        QCOMPARE(conf::current(), conf::Settings{}); // defaults
        QCOMPARE(lines.filter("settings.unreadable").size(), 1);
        // The next save writes the file whole, readable again.
        Window w;
        NetworkSettings window(&w.form, w.form.parts(), path.toStdString());
        // Defaults are written out whole, replacing the broken file; their source list is "name".
        QVERIFY(window.apply());
        std::string error;
        const conf::Settings back = conf::Settings::load(path.toStdString(), &error);
        QCOMPARE(error, std::string());
        QCOMPARE(back.get("address", "sources"), std::string("name"));
    }

    // --- republishing on address events ---------------------------------------------------

    void republishSettlesAndCoalesces() {
        conf::setCurrent(withSources("name,interfaces"));
        Window w;
        bool busy = false;
        int checks = 0;
        // The check runs only when the busy callback returns false and 100 ms have passed since
        // the last event.
        address::Republisher r(
            w.form, [&] { return busy; }, [&] { ++checks; }, milliseconds(100));
        for (int i = 0; i < 5; ++i)
            r.addressChanged(); // a burst: one check
        QTRY_COMPARE_WITH_TIMEOUT(checks, 1, 2000);
        // Well past the settle time, to show no second check follows the burst.
        QTest::qWait(300);
        QCOMPARE(checks, 1);

        // While a cycle runs the check waits, then runs right after.
        busy = true;
        // The event arrives while busy is true; the check is held back, not dropped, and runs once
        // busy clears.
        r.addressChanged();
        QTest::qWait(400);
        QCOMPARE(checks, 1);
        busy = false;
        QTRY_COMPARE_WITH_TIMEOUT(checks, 2, 2000);

        // Inactive, or with the name alone (the plain settings): the tick alone checks.
        w.form.control<QPushButton>("Command4")->setText("Activate");
        r.addressChanged();
        QTest::qWait(300);
        QCOMPARE(checks, 2);
        w.form.control<QPushButton>("Command4")->setText("Deactivate");
        // Empty settings leave only the name source, and with it events start no check either.
        conf::setCurrent({});
        r.addressChanged();
        QTest::qWait(300);
        QCOMPARE(checks, 2);
    }

    void addressEventRunsTheCycle() {
        // The real wiring: a kernel address event starts the minute cycle's address check.
        conf::setCurrent(withSources("interfaces"));
        Window w;
        // A stale address unlike the detected one, so the change to kPublic shows the cycle ran
        // and updated it.
        w.form.state().lastIP = "198.20.77.9";
        w.fx.dialer->raiseAddressChange();
        QTRY_COMPARE_WITH_TIMEOUT(w.form.state().lastIP, kPublic, 5000);
        QCOMPARE(w.label("Label29"), kPublic);
    }
};

// Builds the test's main, running every private slot in order with init and cleanup around each.
QTEST_MAIN(AddressWindowTest)
#include "window_test.moc"
