// One full CheckIP cycle over N changed pages against local servers (nginx on port 80, an FTP
// server on port 21), beside the best clients that upload the same N pages over one
// connection: one curl process (passive mode) and Python's ftplib. Each round runs the three in
// turn, so they meet the same load; five rounds per size, and a table of the medians at the end.
// Sizes come from --pages=A,B,C (default 50,200,800); 10 pages are always there, the size the
// test suite runs once.
//
// Needs the namespace of the test servers (root):
//   tests/peers/netns-run --addr 192.0.2.80 -- build/bench/publish/vt_publish_cycle_bench
//
// curl (7.88) sometimes sits out a whole second before it opens a passive data connection; a
// curl run with such stalls says so, and its time without them is shown beside.
#include "bench/publish/one_connection.h"
#include "publish/cycle/cycle.h"
#include "shell/forms/forms.h"
#include "sync/remote/remote.h"
#include "tests/peers/peers.h"
#include "tests/publish/fake_shell.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <variant>

namespace {

namespace fs = std::filesystem;
const std::string kServer = "192.0.2.80";
const std::string kOldHttp = "http://old.example.test:80/cgi/a.pl";
const std::string kOldFtp = "ftp://old.example.test:21/f";
const vt::bench::FtpAccount kAccount{kServer, "bench", "bench-pass", ""};

// kelTCP1 for the fetch's off-line test: a local host name that is not the published one.
class BenchHost : public vt::forms::KelTcpHost {
  public:
    vt::Result<std::string> localHostIPnth(std::int16_t) override { return std::string(); }
    vt::Result<std::string> localHostName() override { return std::string("benchhost"); }
};

struct Servers {
    Servers() {
        fs::create_directories(www);
        web = std::make_unique<vt::peers::Nginx>(kServer, 80, www);
        ftp = std::make_unique<vt::peers::FtpServer>(kServer, 21, "bench", "bench-pass", www);
    }
    bool ready() const { return web->ready() && ftp->ready(); }
    vt::peers::TempDir dir;
    std::string www = dir.path() + "/www";
    std::unique_ptr<vt::peers::Nginx> web;
    std::unique_ptr<vt::peers::FtpServer> ftp;
};

Servers& servers() {
    static Servers s;
    return s;
}

// A 4 KB page with two marked links, published with an old address.
std::string page(int i) {
    return "<html><a href=\"" + kOldHttp + "\">a</a>" + std::string(4000, 'x') + "<a href=\"" +
           kOldFtp + "\">f</a>" + std::to_string(i) + "</html>\r\n";
}

// The page check's world: a stand-in main window on the real network controls, a catalogue of
// `pages` pages each marked at its links' real positions and lengths.
struct Publisher {
    explicit Publisher(Servers& s, int pages) : s(s), pages(pages) {
        shell.st.currentIP = "192.0.2.10";
        // On line, as the activation leaves the computer before a cycle: the page check asks.
        shell.st.isOnline = true;
        shell.st.currentHost = "homepc.example.test";
        shell.st.tempFolder = QString::fromStdString(s.dir.path() + "/");
        shell.check("Check5", true);
        shell.control<QPushButton>("Command4")->setText("Deactivate");
        auto factories = vt::forms::realFactories();
        factories.kelTcp = [] { return std::make_shared<BenchHost>(); };
        vt::forms::hiddenForms(shell.st).setFactories(factories);
        for (int i = 0; i < pages; ++i) {
            const std::string text = page(i);
            const std::string name = "p" + std::to_string(i) + ".html";
            const auto id = shell.db.addMain({{"FileName", name},
                                              {"WithLinks", 0},
                                              {"FilePart", text},
                                              {"WebSite", "http://" + kServer + "/" + name},
                                              {"FTPsite", kServer},
                                              {"UsName", "bench"},
                                              {"Password", "bench-pass"}});
            shell.db.addLink(id, static_cast<std::int64_t>(text.find(kOldHttp) + 1),
                             static_cast<std::int64_t>(kOldHttp.size()),
                             "http://MY_COMPUTER:80/cgi/a.pl");
            shell.db.addLink(id, static_cast<std::int64_t>(text.find(kOldFtp) + 1),
                             static_cast<std::int64_t>(kOldFtp.size()), "ftp://MY_COMPUTER:21/f");
        }
        services.readRemote = [this](const std::string& h, const std::string& p, std::string& t) {
            return vt::remote::readRemote(shell, h, p, "80", t);
        };
        services.ftpClient = [this] { return vt::forms::hiddenForms(shell.st).ftpClient1(); };
        cycle = std::make_unique<vt::publish::Cycle>(shell, services);
    }
    ~Publisher() { vt::forms::releaseHiddenForms(shell.st); }

    // Every page out of date (the web shows the stored, old text) and a new address; not timed.
    void prepare() {
        for (int i = 0; i < pages; ++i)
            vt::peers::writeFile(s.www + "/p" + std::to_string(i) + ".html", page(i));
        shell.st.currentIP = QStringLiteral("198.51.100.%1").arg(++addresses % 250 + 1);
    }
    // One CheckIP; its seconds, or an error text. block: the longest the window's thread went
    // without running its events meanwhile, in ms.
    std::variant<double, std::string> run(double& block) {
        QElapsedTimer sinceTick;
        qint64 longest = 0;
        QTimer ticks;
        ticks.setInterval(1); // a 0 ms timer would keep every event loop turn busy
        ticks.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            longest = std::max(longest, sinceTick.nsecsElapsed());
            sinceTick.restart();
        });
        QElapsedTimer took;
        took.start();
        ticks.start();
        sinceTick.start();
        cycle->checkIP();
        const double seconds = took.nsecsElapsed() / 1e9;
        block = static_cast<double>(std::max(longest, sinceTick.nsecsElapsed())) / 1e6;
        if (shell.label("Label34") != QString::number(pages))
            return std::string("not every page was uploaded");
        // The rewritten page is whole: the new link, then the page's own text right after it.
        const std::string expected =
            "http://" + shell.st.currentIP.toStdString() + ":80/cgi/a.pl\">a</a>xxx";
        if (vt::peers::readFile(s.www + "/p" + std::to_string(pages - 1) + ".html")
                .find(expected) == std::string::npos)
            return std::string("the last page was not rewritten as expected");
        return seconds;
    }

    Servers& s;
    int pages;
    int addresses = 0;
    vt::fake::Shell shell;
    vt::publish::Services services;
    std::unique_ptr<vt::publish::Cycle> cycle;
};

std::vector<std::string> prepareUploads(Servers& s, int pages) {
    const std::string folder = s.dir.path() + "/up" + std::to_string(pages);
    fs::create_directories(folder);
    std::vector<std::string> files;
    for (int i = 0; i < pages; ++i) {
        files.push_back(folder + "/c" + std::to_string(i) + ".html");
        vt::peers::writeFile(files.back(), page(i));
    }
    return files;
}

// Each round runs the three in turn, so that all three meet the same load: vantora's cycle is
// the benchmark's time, the references are counters.
void BM_Cycle(benchmark::State& state) {
    Servers& s = servers();
    if (!s.ready()) {
        state.SkipWithError("the servers did not start (run inside netns-run as root)");
        return;
    }
    const int pages = static_cast<int>(state.range(0));
    Publisher publisher(s, pages);
    const std::vector<std::string> files = prepareUploads(s, pages);
    double curl = 0, curlWithout = 0, stalls = 0, ftplib = 0, ratio = 0, blocks = 0;
    for (auto _ : state) {
        publisher.prepare();
        double block = 0;
        const auto cycle = publisher.run(block);
        if (const auto* why = std::get_if<std::string>(&cycle)) {
            state.SkipWithError(why->c_str());
            break;
        }
        const auto c = vt::bench::curlOneConnection(kAccount, files);
        const auto f = vt::bench::ftplibOneConnection(VT_FTPLIB_SCRIPT, kAccount, files);
        if (!c || !f) {
            state.SkipWithError(c ? "ftplib failed" : "curl failed");
            break;
        }
        const double mine = std::get<double>(cycle);
        state.SetIterationTime(mine);
        curl += c->seconds * 1000;
        curlWithout += c->withoutStalls * 1000;
        stalls += c->stalls;
        ftplib += *f * 1000;
        ratio += mine / std::min(c->withoutStalls, *f);
        blocks += block;
    }
    using C = benchmark::Counter;
    state.counters["pages"] = pages;
    state.counters["curl_ms"] = C(curl, C::kAvgIterations);
    state.counters["curl_stalls"] = C(stalls, C::kAvgIterations);
    state.counters["curl_no_stalls_ms"] = C(curlWithout, C::kAvgIterations);
    state.counters["ftplib_ms"] = C(ftplib, C::kAvgIterations);
    state.counters["ratio"] = C(ratio, C::kAvgIterations);
    state.counters["window_block_ms"] = C(blocks, C::kAvgIterations);
}

// The console's lines, then the medians side by side per page count.
class SideBySide : public benchmark::ConsoleReporter {
  public:
    SideBySide() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Aggregate &&
                r.aggregate_name == "median")
                medians_.push_back(r);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nmedians in ms over the rounds; ratio = vantora's cycle / the faster "
                    "one-connection client (curl without its stalls, or ftplib), per round;\n"
                    "block-ms = the longest the window's thread went without running its "
                    "events during the cycle\n");
        std::printf("%6s %10s %10s %8s %15s %10s %7s %9s\n", "pages", "vantora", "curl", "stalls",
                    "curl-no-stalls", "ftplib", "ratio", "block-ms");
        for (const Run& r : medians_) {
            const auto c = [&r](const char* name) { return r.counters.at(name).value; };
            std::printf("%6.0f %10.1f %10.1f %8.0f %15.1f %10.1f %7.2f %9.1f\n", c("pages"),
                        r.GetAdjustedRealTime(), c("curl_ms"), c("curl_stalls"),
                        c("curl_no_stalls_ms"), c("ftplib_ms"), c("ratio"), c("window_block_ms"));
            if (c("curl_stalls") > 0)
                std::printf("       note: curl stalled about 1 s before %.0f data connection(s) "
                            "(median over the rounds)\n",
                            c("curl_stalls"));
        }
    }

  private:
    std::vector<Run> medians_;
};

// The page counts of --pages=A,B,C (default 50,200,800), plus the suite's 10; the flag is
// taken out of the arguments.
std::set<int> pageCounts(int& argc, char** argv) {
    std::set<int> counts{10};
    std::string list = "50,200,800";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--pages=", 8) == 0)
            list = argv[i] + 8;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, ',');)
        if (const int n = std::atoi(item.c_str()); n > 0)
            counts.insert(n);
    return counts;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    setenv("VT_PEERS_DIR", VT_PEERS_DIR, 0);
    const std::set<int> counts = pageCounts(argc, argv);
    QApplication app(argc, argv);
    for (int n : counts)
        benchmark::RegisterBenchmark("BM_Cycle", BM_Cycle)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    benchmark::Initialize(&argc, argv);
    SideBySide reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
