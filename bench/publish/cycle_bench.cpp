// One full CheckIP cycle over 200 changed pages against local servers (nginx on port 80, an
// FTP server on port 21), beside the same 200 uploads made by the curl command-line tool: one
// curl process per file, and one curl process uploading all 200 over one connection. Each also
// runs over 10 pages, the size the test suite runs once.
//
// Needs the namespace of the test servers (root):
//   tests/peers/netns-run --addr 192.0.2.80 -- build/bench/publish/vt_publish_cycle_bench
#include "outside/forms/forms.h"
#include "publish/cycle/cycle.h"
#include "sync/remote/remote.h"
#include "tests/peers/peers.h"
#include "tests/publish/fake_shell.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QProcess>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
const std::string kServer = "192.0.2.80";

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

// A 4 KB page with three marked links, published with an old address.
std::string page(int i) {
    std::string p = "<html><a href=\"http://old.example.test:80/cgi/a.pl\">a</a>" +
                    std::string(4000, 'x') + "<a href=\"ftp://old.example.test:21/f\">f</a>" +
                    std::to_string(i) + "</html>\r\n";
    return p;
}

void BM_CheckIPCycle(benchmark::State& state) {
    Servers& s = servers();
    if (!s.ready()) {
        state.SkipWithError("the servers did not start (run inside netns-run as root)");
        return;
    }
    const int pages = static_cast<int>(state.range(0));
    vt::fake::Shell shell;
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
        shell.db.addLink(id, static_cast<std::int64_t>(text.find("http://old") + 1), 34,
                         "http://MY_COMPUTER:80/cgi/a.pl");
        shell.db.addLink(id, static_cast<std::int64_t>(text.find("ftp://old") + 1), 23,
                         "ftp://MY_COMPUTER:21/f");
    }
    vt::publish::Services services;
    services.readRemote = [&shell](const std::string& h, const std::string& p, std::string& t) {
        return vt::remote::readRemote(shell, h, p, "80", t);
    };
    services.ftpClient = [&shell] { return vt::forms::hiddenForms(shell.st).ftpClient1(); };
    vt::publish::Cycle cycle(shell, services);
    int addresses = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Every page is out of date: the web shows the stored (old) text, and the address is
        // new on each round.
        for (int i = 0; i < pages; ++i)
            vt::peers::writeFile(s.www + "/p" + std::to_string(i) + ".html", page(i));
        shell.st.currentIP = QStringLiteral("198.51.100.%1").arg(++addresses % 250 + 1);
        state.ResumeTiming();
        cycle.checkIP();
        if (shell.label("Label34") != QString::number(pages))
            state.SkipWithError("not every page was uploaded");
    }
    state.counters["pages"] = pages;
}

void prepareUploads(Servers& s, std::vector<std::string>& files, int pages) {
    const std::string folder = s.dir.path() + "/curl";
    fs::create_directories(folder);
    files.clear();
    for (int i = 0; i < pages; ++i) {
        files.push_back(folder + "/c" + std::to_string(i) + ".html");
        vt::peers::writeFile(files.back(), page(i));
    }
}

void BM_CurlEachFile(benchmark::State& state) {
    Servers& s = servers();
    const int pages = static_cast<int>(state.range(0));
    std::vector<std::string> files;
    prepareUploads(s, files, pages);
    for (auto _ : state) {
        for (const std::string& f : files) {
            QProcess curl;
            curl.start("curl",
                       {"-s", "-S", "-u", "bench:bench-pass", "-T", QString::fromStdString(f),
                        QString::fromStdString("ftp://" + kServer + "/")});
            if (!curl.waitForFinished(30000) || curl.exitCode() != 0)
                state.SkipWithError("curl failed");
        }
    }
    state.counters["pages"] = pages;
}

void BM_CurlOneConnection(benchmark::State& state) {
    Servers& s = servers();
    const int pages = static_cast<int>(state.range(0));
    std::vector<std::string> files;
    prepareUploads(s, files, pages);
    std::string list = "{";
    for (std::size_t i = 0; i < files.size(); ++i)
        list += (i ? "," : "") + files[i];
    list += "}";
    for (auto _ : state) {
        QProcess curl;
        curl.start("curl",
                   {"-s", "-S", "-u", "bench:bench-pass", "-T", QString::fromStdString(list),
                    QString::fromStdString("ftp://" + kServer + "/")});
        if (!curl.waitForFinished(60000) || curl.exitCode() != 0)
            state.SkipWithError("curl failed");
    }
    state.counters["pages"] = pages;
}

} // namespace

BENCHMARK(BM_CheckIPCycle)
    ->Arg(10)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_CurlEachFile)
    ->Arg(10)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_CurlOneConnection)
    ->Arg(10)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    setenv("VT_PEERS_DIR", VT_PEERS_DIR, 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
