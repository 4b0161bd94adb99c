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
#include "tests/address/installed.h"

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

const std::string kAddr[2] = {"198.20.77.1", "198.20.77.2"};
constexpr milliseconds kSettle{1000};

// Says what went wrong; the exit code of a failed run.
int complain(const std::string& what) {
    std::cerr << "republish_bench: " << what << "\n";
    return 1;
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
    installed::Program program;
    if (std::string e = program.setUp(prefixEnv,
                                      kAddr[0] + "\thomepc1.example.test\n" + kAddr[1] +
                                          "\thomepc2.example.test\n",
                                      "[address]\norder=interfaces,name,router,echo\n"
                                      "sources=interfaces,name\n");
        !e.empty())
        return complain(e);
    if (!program.start())
        return complain("vantora did not start");
    int rc = 0;
    std::vector<double> times;
    // On line at start although the name resolves to 127.0.1.1: the interface's address.
    if (!program.waitForPage(kAddr[0], 60s)) {
        rc = complain("the first page was not published:\n" + program.log());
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
            if (!program.waitForPage(to, 30s)) {
                rc = complain("not republished within 30 s:\n" + program.log());
                break;
            }
            times.push_back(duration<double>(steady_clock::now() - t0).count());
            std::this_thread::sleep_for(1000ms);
        }
    }
    program.stop();
    if (times.empty())
        return rc ? rc : 1;

    std::sort(times.begin(), times.end());
    const double median = times.size() % 2
                              ? times[times.size() / 2]
                              : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
    const double worst = times.back();
    const double settle = duration<double>(kSettle).count();
    std::printf("address change -> page republished on the FTP server, %zu repetitions\n",
                times.size());
    std::printf(
        "  kernel event (settle %.1f s): median %.2f s, worst %.2f s  (target: <= 2 s, <= 5 s)\n",
        settle, median, worst);
    if (repetitions > 1) {
        // The same change left to the 60 s tick (computed, see the top of this file).
        std::printf("  60 s tick alone (computed):   median %.2f s, worst %.2f s\n",
                    30.0 + std::max(0.0, median - settle), 60.0 + std::max(0.0, worst - settle));
    }
    return rc;
}
