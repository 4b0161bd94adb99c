// The time from an address change on the computer's interface to the page republished on the
// FTP server, with the installed program and real servers inside a test-made network namespace
// (run it through tests/peers/netns-run, see CMakeLists.txt). The computer's name resolves to
// 127.0.1.1, as on a stock desktop; the address sources are "interfaces,name".
//
//   republish_bench [--repetitions N] [--pages N]     (defaults 20 and 1; the suite runs 1, 1)
//
// Each repetition moves the interface's public address (198.20.77.1 <-> 198.20.77.2: add the
// new one, delete the old), then polls the FTP server's copies of the first and the last page
// every 5 ms until the last one's links show the new address. The minute tick alone is
// computed, not waited out 20 times: an address change falls anywhere in the 60 s between two
// ticks, so the tick sees it after U(0, 60) s, plus the same detection and upload time that the
// event path spends after its settle delay (measured here as the event time minus that delay).
// Its median is 30 s plus that, its worst 60 s plus that.
//
// With more than one page, each repetition also uploads as many files of the republished
// page's size to the same FTP server with one curl process and with Python's ftplib, each over
// one connection, and compares the program's cycle with the faster: its time from the first
// page to the last, scaled to all pages (pages / (pages - 1)).
#include "bench/publish/one_connection.h"
#include "tests/address/installed.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace vt;

namespace {

const std::string kAddr[2] = {"198.20.77.1", "198.20.77.2"};
constexpr milliseconds kSettle{1000};

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Seconds since t0 at which the first and the last page showed host, polled every 5 ms; the
// first is the last's when only one page is published. Nullopt after bound.
std::optional<std::pair<double, double>> waitForPages(const installed::Program& program, int pages,
                                                      const std::string& host,
                                                      steady_clock::time_point t0,
                                                      milliseconds bound) {
    std::optional<double> first;
    while (steady_clock::now() - t0 < bound) {
        const double now = duration<double>(steady_clock::now() - t0).count();
        if (!first && pages > 1 && installed::shows(program.page(1), host))
            first = now;
        if (installed::shows(program.page(pages), host))
            return std::pair{first.value_or(now), now};
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

// Says what went wrong; the exit code of a failed run.
int complain(const std::string& what) {
    std::cerr << "republish_bench: " << what << "\n";
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    int repetitions = 20, pages = 1;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--repetitions")
            repetitions = std::max(1, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--pages")
            pages = std::max(1, std::atoi(argv[i + 1]));
    }
    const char* prefixEnv = std::getenv("VT_PREFIX");
    if (!prefixEnv || !fs::exists(fs::path(prefixEnv) / "bin/vantora")) {
        std::cerr << "republish_bench: the installed program is missing (VT_PREFIX)\n";
        return 77;
    }
    if (!std::getenv("VT_NETNS_HOSTS")) {
        std::cerr << "republish_bench: run through tests/peers/netns-run\n";
        return 77;
    }
    // The program starts in a folder of its own: relative paths from the command line would
    // no longer name anything there.
    const std::string prefix = fs::absolute(prefixEnv).lexically_normal().string();
    if (const char* peersDir = std::getenv("VT_PEERS_DIR"))
        setenv("VT_PEERS_DIR", fs::absolute(peersDir).lexically_normal().c_str(), 1);
    installed::Program program;
    program.pages = pages;
    if (std::string e = program.setUp(
            prefix, kAddr[0] + "\thomepc1.example.test\n" + kAddr[1] + "\thomepc2.example.test\n",
            "[address]\norder=interfaces,name,router,echo\n"
            "sources=interfaces,name\n");
        !e.empty())
        return complain(e);
    if (!program.start())
        return complain("vantora did not start");
    // The reference clients' files: as many copies of a republished page, in a folder of the
    // FTP server's own.
    peers::TempDir refs;
    std::vector<std::string> files;
    const std::string published = installed::kStored;
    for (int i = 0; pages > 1 && i < pages; ++i) {
        files.push_back(refs.file("r" + std::to_string(i) + ".html"));
        peers::writeFile(files.back(), published.substr(0, published.find("old.example.test")) +
                                           kAddr[1] + published.substr(published.find(":8080")));
    }
    fs::create_directories(fs::path(program.page()).parent_path() / "ref");
    const bench::FtpAccount account{installed::kServers, installed::kUser, installed::kPass, "ref"};
    const milliseconds bound = 30s + milliseconds(50) * pages;

    int rc = 0;
    std::vector<double> times, cycles, curlTimes, curlWithout, ftplibTimes, ratios;
    int curlStalls = 0;
    // On line at start although the name resolves to 127.0.1.1: the interface's address.
    if (!program.waitForPage(kAddr[0], 60s + milliseconds(50) * pages, program.page(pages))) {
        rc = complain("the first pages were not published:\n" + program.log());
    } else {
        std::this_thread::sleep_for(1500ms); // the activation's own cycle ends
        for (int r = 0; r < repetitions; ++r) {
            const std::string& from = kAddr[r % 2];
            const std::string& to = kAddr[(r + 1) % 2];
            const auto t0 = steady_clock::now();
            if (!installed::run({"/usr/sbin/ip", "addr", "add", to + "/32", "dev", "lo"}) ||
                !installed::run({"/usr/sbin/ip", "addr", "del", from + "/32", "dev", "lo"})) {
                rc = complain("ip failed");
                break;
            }
            const auto seen = waitForPages(program, pages, to, t0, bound);
            if (!seen) {
                rc = complain("not republished within " +
                              std::to_string(duration_cast<seconds>(bound).count()) + " s:\n" +
                              program.log());
                break;
            }
            times.push_back(seen->second);
            std::this_thread::sleep_for(1000ms);
            if (pages > 1) {
                const double cycle = (seen->second - seen->first) * pages / (pages - 1);
                const auto curl = bench::curlOneConnection(account, files);
                const auto ftplib = bench::ftplibOneConnection(VT_FTPLIB_SCRIPT, account, files);
                if (!curl || !ftplib) {
                    rc = complain(curl ? "ftplib failed" : "curl failed");
                    break;
                }
                cycles.push_back(cycle);
                curlTimes.push_back(curl->seconds);
                curlWithout.push_back(curl->withoutStalls);
                curlStalls += curl->stalls;
                ftplibTimes.push_back(*ftplib);
                ratios.push_back(cycle / std::min(curl->withoutStalls, *ftplib));
            }
        }
    }
    program.stop();
    if (times.empty())
        return rc ? rc : 1;

    const double worst = *std::max_element(times.begin(), times.end());
    const double settle = duration<double>(kSettle).count();
    std::printf("address change -> %s republished on the FTP server, %zu repetitions\n",
                pages > 1 ? ("the last of " + std::to_string(pages) + " pages").c_str() : "page",
                times.size());
    std::printf("  kernel event (settle %.1f s): median %.2f s, worst %.2f s%s\n", settle,
                median(times), worst, pages == 1 ? "  (target: <= 2 s, <= 5 s)" : "");
    if (repetitions > 1 && pages == 1) {
        // The same change left to the 60 s tick (computed, see the top of this file).
        std::printf("  60 s tick alone (computed):   median %.2f s, worst %.2f s\n",
                    30.0 + std::max(0.0, median(times) - settle),
                    60.0 + std::max(0.0, worst - settle));
    }
    if (!cycles.empty()) {
        std::printf("  the program's cycle over %d pages (first to last page, scaled): median "
                    "%.0f ms\n",
                    pages, median(cycles) * 1000);
        std::printf("  one connection, the same number of files: curl median %.0f ms (without "
                    "its stalls %.0f ms), ftplib median %.0f ms\n",
                    median(curlTimes) * 1000, median(curlWithout) * 1000,
                    median(ftplibTimes) * 1000);
        std::printf("  ratio cycle / faster client: median %.2f\n", median(ratios));
        if (curlStalls > 0)
            std::printf("  note: curl stalled about 1 s before %d data connection(s) over all "
                        "repetitions\n",
                        curlStalls);
    }
    return rc;
}
