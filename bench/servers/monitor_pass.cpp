// One change-monitor pass over COUNT remote files that did not change, measured: the real
// monitor on a stand-in window fetching through the checked fetch. MODE "conditional" sends the
// ETag/Last-Modified of the baseline pass (each file costs a 304); "full" forgets them first, so
// every file is downloaded again (and found unchanged by its digest).
//   usage: vt_servers_monitor_pass MODE URL_PREFIX COUNT DOWNLOAD_DIR
// Prints "MODE seconds=S peak_kb=K block_ms=B" (peak resident memory of the whole process,
// baseline downloads included; the longest the window's thread went without running its events
// during the measured pass).
#include "../../tests/publish/fake_shell.h"
#include "outside/http/fetch.h"
#include "sync/monitor/monitor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>

using namespace vt;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s conditional|full URL_PREFIX COUNT DOWNLOAD_DIR\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const std::string mode = argv[1], prefix = argv[2], folder = argv[4];
    const int count = std::atoi(argv[3]);
    fake::Shell shell;
    shell.st.currentIP = "192.0.2.10";
    shell.st.currentHost = "homepc.example.test";
    shell.st.tempFolder = QString::fromStdString(folder + "/");
    shell.control<QPushButton>("Command4")->setText("Deactivate");
    shell.check("Check5", true);
    int failures = 0;
    sync::MonitorServices services;
    services.fetchRemote = [&failures](const std::string& url, const http::Validators& cond,
                                       const http::Sink& sink) {
        http::Request r;
        r.url = url;
        r.conditional = cond;
        const http::Reply reply = http::fetch(r, sink);
        failures += reply.outcome == http::Outcome::Failed;
        return reply;
    };
    sync::Monitor monitor(shell, services);
    for (int i = 0; i < count; ++i)
        shell.db.addMain({{"FileName", "f" + std::to_string(i)},
                          {"WithLinks", 2},
                          {"FilePart", folder + "/f" + std::to_string(i) + ".bin"},
                          {"WebSite", prefix + "/f" + std::to_string(i) + ".bin"}});
    monitor.checkTextFiles(); // the baseline: every file downloaded once
    if (mode == "full")
        for (auto& [id, seen] : shell.st.lastContent)
            seen.etag.clear(), seen.lastModified.clear();
    // A timer that fires whenever events run: the longest gap between two of its ticks.
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer ticks;
    ticks.setInterval(1); // a 0 ms timer would keep every event loop turn busy
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.nsecsElapsed());
        sinceTick.restart();
    });
    const auto start = std::chrono::steady_clock::now();
    ticks.start();
    sinceTick.start();
    monitor.checkTextFiles();
    longest = std::max(longest, sinceTick.nsecsElapsed());
    ticks.stop();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%s seconds=%.3f peak_kb=%ld block_ms=%.1f\n", mode.c_str(), seconds,
                usage.ru_maxrss, static_cast<double>(longest) / 1e6);
    if (failures) {
        std::fprintf(stderr, "%d fetches failed\n", failures);
        return 1;
    }
    return 0;
}
