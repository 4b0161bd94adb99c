// The time from a change of the router's WAN address to the page republished on the FTP server,
// with the installed program on the home computer behind the test router (run it through
// tests/address/router-run.sh, see CMakeLists.txt). The computer's own address never changes;
// its name resolves to 127.0.1.1, as on a stock desktop; "My router" is ticked. Ways:
//   events   the router's events heard (miniupnpd as it comes)
//   refused  a router that sends no events (router-netns.sh RT_EVENTS=no): the 15 s poll
//   local    no events, no poll: the WAN changes silently, then a local address event (a
//            second address on the LAN interface, added or removed) 0.3 s later; timed from the
//            local event. The router is first in the order here (the name's old rule waits 3 s).
//   tick     no events, no poll: the minute tick alone (the reference)
// The changes come every `every` seconds (or 1 s after the last page, when that is later), a
// spacing that does not divide the minute, so that over 20 changes they fall at points spread
// over the minute between two ticks (the tick is not a fixed grid: each cycle re-arms it at its
// end). The tick way's change r of M comes (r + 1/2) * 60 / M seconds after the tick that
// published the page before.
//
//   wan_bench [--repetitions N] [--tick-repetitions M] [--ways events,refused,local,tick] [--log]
//   (defaults 20, 5, all four; the suite runs 1 change of events, refused and local; --log
//   prints the program's log of each way)
#include "tests/address/installed.h"
#include "tests/address/router_peers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace vt;
using namespace vt::routerpeers;

namespace {

int complain(const std::string& what) {
    std::cerr << "wan_bench: " << what << "\n";
    return 1;
}

struct Way {
    std::string name;
    std::string routerVars; // how the router runs
    std::string conf;
    milliseconds every; // between two changes
};

std::string conf(const std::string& order, const std::string& more) {
    return "[address]\norder=" + order + "\nsources=name,router\n" + more;
}

bool showLog = false;

// Times of one way; the reason when it could not be measured.
std::string measure(const Way& way, int n, const std::string& prefix, std::vector<double>& times) {
    if (!router("daemon-stop") || !router("wan 198.20.77.1") ||
        !router("daemon-start", way.routerVars))
        return "the router did not start";
    installed::Program program;
    if (std::string e = program.setUp(prefix, "", way.conf); !e.empty())
        return e;
    if (!program.start())
        return "vantora did not start";
    if (!program.waitForPage("198.20.77.1", 60s))
        return "the first page was not published:\n" + program.log();
    std::this_thread::sleep_for(2s); // the activation's cycle ends, the subscription is made
    const auto first = steady_clock::now();
    auto earliest = first;
    for (int r = 0; r < n; ++r) {
        const std::string to = "198.20.88." + std::to_string(10 + r % 2);
        if (way.name == "tick" && r > 0) // the last page came at a tick: this far after one
            std::this_thread::sleep_until(earliest + milliseconds(60000 * (2 * r + 1) / (2 * n)));
        else if (n > 1)
            std::this_thread::sleep_until(std::max(earliest, first + r * way.every));
        auto t0 = steady_clock::now(); // the change happens inside the router's script
        if (!router("wan " + to))
            return "the WAN change failed";
        if (way.name == "local") {
            std::this_thread::sleep_for(300ms);
            const std::string verb = r % 2 ? "del" : "add";
            if (!installed::run({"/usr/sbin/ip", "addr", verb, "192.168.77.50/24", "dev", "eth0"}))
                return "ip failed";
            t0 = steady_clock::now();
        }
        if (!program.waitForPage(to, 75s))
            return "not republished within 75 s:\n" + program.log();
        times.push_back(duration<double>(steady_clock::now() - t0).count());
        earliest = steady_clock::now() + (way.name == "tick" ? 0s : 1s);
    }
    program.stop();
    if (showLog)
        std::cout << program.log();
    return {};
}

} // namespace

int main(int argc, char** argv) {
    int repetitions = 20, tickRepetitions = 5;
    std::string ways = "events,refused,local,tick";
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--repetitions")
            repetitions = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--tick-repetitions")
            tickRepetitions = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--ways")
            ways = argv[i + 1];
    }
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--log")
            showLog = true;
    }
    const std::string prefix = env("VT_PREFIX");
    if (prefix.empty() || !fs::exists(fs::path(prefix) / "bin/vantora")) {
        std::cerr << "wan_bench: the installed program is missing (VT_PREFIX)\n";
        return 77;
    }
    if (env("VT_ROUTER_SCRIPT").empty() || env("VT_NETNS_HOSTS").empty()) {
        std::cerr << "wan_bench: run through tests/address/router-run.sh\n";
        return 77;
    }
    const std::vector<Way> all = {
        {"events", "", conf("name,interfaces,router,echo", ""), 3170ms},
        {"refused", "RT_EVENTS=no", conf("name,interfaces,router,echo", ""), 21300ms},
        {"local", "RT_EVENTS=no", conf("router,name,interfaces,echo", "router_poll_s=0\n"), 3170ms},
        {"tick", "RT_EVENTS=no", conf("name,interfaces,router,echo", "router_poll_s=0\n"), 12100ms},
    };
    std::printf(
        "router WAN change -> page on the FTP server (local: local address event -> page)\n");
    int rc = 0;
    for (const Way& way : all) {
        if (("," + ways + ",").find("," + way.name + ",") == std::string::npos)
            continue;
        std::vector<double> times;
        const int n = way.name == "tick" ? tickRepetitions : repetitions;
        if (std::string e = measure(way, n, prefix, times); !e.empty()) {
            rc = complain(way.name + ": " + e);
            break;
        }
        std::sort(times.begin(), times.end());
        const double median = times.size() % 2
                                  ? times[times.size() / 2]
                                  : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
        std::printf("  %-8s %2zu changes: median %6.2f s, worst %6.2f s, best %6.2f s\n",
                    way.name.c_str(), times.size(), median, times.back(), times.front());
        std::fflush(stdout);
    }
    (void)router("daemon-stop");
    (void)router("wan 198.20.77.1");
    (void)router("daemon-start");
    return rc;
}
