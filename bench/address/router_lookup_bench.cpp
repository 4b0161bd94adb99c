// The router look-up's time and memory whatever the device sends, on the home computer behind
// the test router (run it through tests/address/router-run.sh, see CMakeLists.txt). For the real
// miniupnpd and for each way of tests/address/hostile_gateway.py (in miniupnpd's place), two
// clients side by side:
//   - vantora's look-up (sources::fromRouter, router_ms 2000), in this process: the time and the
//     highest resident size above the size before it (VmHWM, reset before each look-up);
//   - the UPnP library's own client (upnpDiscover, UPNP_GetValidIGD, UPNP_GetExternalIPAddress,
//     as vantora asked before), in a child process limited to 512 MiB of address space and 20 s:
//     its time, its highest resident size above the child's start, and how it ended.
//
//   router_lookup_bench [--repetitions N] [--ways all|miniupnpd] [--library yes|no]
//   (defaults 5, all, yes; the suite runs 1 repetition without the library's client)
#include "publish/sources/router.h"
#include "publish/sources/sources.h"
#include "tests/address/router_peers.h"
#include "tests/peers/peers.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace vt;
using namespace vt::routerpeers;
using namespace std::chrono;

namespace {

long statusKiB(const char* field) {
    const std::string status = peers::readFile("/proc/self/status");
    const auto at = status.find(field);
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + std::string(field).size());
}

struct Figure {
    double seconds = 0;
    long kib = 0;
    std::string how;
};

Figure ours() {
    sources::forgetRouter();
    peers::writeFile("/proc/self/clear_refs", "5"); // VmHWM starts again from VmRSS
    const long idle = statusKiB("VmHWM:");
    sources::Settings s;
    s.routerBound = milliseconds(2000);
    const auto t0 = steady_clock::now();
    const sources::Outcome o = sources::fromRouter(s);
    Figure f;
    f.seconds = duration<double>(steady_clock::now() - t0).count();
    f.kib = statusKiB("VmHWM:") - idle;
    f.how = o.address.empty() ? o.reason : o.address;
    return f;
}

// The library's own client in a child: 512 MiB of address space, 20 s.
Figure library() {
    const long atFork = statusKiB("VmRSS:"); // what the child starts with
    const auto t0 = steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        rlimit as{512L << 20, 512L << 20};
        setrlimit(RLIMIT_AS, &as);
        alarm(20);
        int error = 0;
        UPNPDev* devices = upnpDiscover(2000, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
        UPNPUrls urls{};
        IGDdatas data{};
        char lan[64] = {}, external[64] = {};
        const int igd = devices ? UPNP_GetValidIGD(devices, &urls, &data, lan, sizeof lan) : 0;
        if (igd)
            UPNP_GetExternalIPAddress(urls.controlURL, data.first.servicetype, external);
        _exit(external[0] ? 0 : 3);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Figure f;
    f.seconds = duration<double>(steady_clock::now() - t0).count();
    f.kib = std::max(0L, usage.ru_maxrss - atFork);
    if (WIFSIGNALED(status))
        f.how = WTERMSIG(status) == SIGALRM
                    ? "stalled: killed after 20 s"
                    : std::string("crashed: ") + strsignal(WTERMSIG(status));
    else
        f.how = WEXITSTATUS(status) == 0 ? "found the address" : "no address";
    return f;
}

} // namespace

int main(int argc, char** argv) {
    int repetitions = 5;
    std::string ways = "all";
    bool withLibrary = true;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--repetitions")
            repetitions = std::max(1, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--ways")
            ways = argv[i + 1];
        if (std::string(argv[i]) == "--library")
            withLibrary = std::string(argv[i + 1]) != "no";
    }
    if (env("VT_ROUTER_SCRIPT").empty()) {
        std::fprintf(stderr, "router_lookup_bench: run through tests/address/router-run.sh\n");
        return 77;
    }
    std::vector<std::string> modes = {"miniupnpd"};
    if (ways == "all")
        for (const char* m : {"endless", "trickle-description", "huge-description", "trickle-soap",
                              "huge-soap", "silent"})
            modes.push_back(m);
    std::printf(
        "router look-up, %d repetitions each (worst shown): vantora vs the library's client\n",
        repetitions);
    std::printf("%-20s | %8s %10s  %-40s | %8s %10s  %s\n", "device", "time", "peak",
                "vantora gave", "time", "peak", "library");
    // Once before measuring: what any first use costs (the HTTP library's start) is not a
    // look-up's.
    (void)ours();
    int rc = 0;
    for (const std::string& mode : modes) {
        std::unique_ptr<peers::TempDir> state;
        std::unique_ptr<peers::Child> gateway;
        if (mode != "miniupnpd") {
            state = std::make_unique<peers::TempDir>();
            gateway = std::make_unique<peers::Child>(hostileGateway(mode, state->path()));
            if (!peers::waitForPort(mode == "silent" ? "192.168.77.101" : "192.168.77.1", 5000)) {
                std::fprintf(stderr, "router_lookup_bench: %s did not start\n", mode.c_str());
                rc = 1;
                break;
            }
        }
        Figure worstOurs, worstLibrary;
        for (int r = 0; r < repetitions; ++r) {
            const Figure o = ours();
            const Figure l = withLibrary ? library() : Figure{0, 0, "(not run)"};
            if (r == 0 || o.seconds > worstOurs.seconds)
                worstOurs = Figure{o.seconds, std::max(o.kib, worstOurs.kib), o.how};
            worstOurs.kib = std::max(worstOurs.kib, o.kib);
            if (r == 0 || l.seconds > worstLibrary.seconds)
                worstLibrary = Figure{l.seconds, std::max(l.kib, worstLibrary.kib), l.how};
            worstLibrary.kib = std::max(worstLibrary.kib, l.kib);
        }
        std::printf("%-20s | %6.2f s %7ld KiB  %-40.40s | %6.2f s %7ld KiB  %s\n", mode.c_str(),
                    worstOurs.seconds, worstOurs.kib, worstOurs.how.c_str(), worstLibrary.seconds,
                    worstLibrary.kib, worstLibrary.how.c_str());
        std::fflush(stdout);
        if (worstOurs.seconds > 2.5 || worstOurs.kib > 2048)
            rc = 1; // past the bounds: 2 s (plus scheduling) and 2 MiB
        if (gateway) {
            gateway->stop();
        } else if (ways == "all") {
            if (!router("daemon-stop"))
                return 1;
        }
    }
    if (ways == "all")
        (void)router("daemon-start");
    return rc;
}
