// From an address change on the computer's interface to the zone's authoritative server
// answering the new address, side by side with the time to the republished page, with the
// installed program and real servers in a test-made namespace (see CMakeLists.txt). The
// computer's name resolves to 127.0.1.1; the address sources are "interfaces,name"; one name
// (pc.example.test, A) is updated by a signed DNS update to BIND.
//
//   names_follow_bench [--repetitions N]     (default 20; the suite runs 1)
//
// Each repetition moves the interface's public address (198.20.77.1 <-> 198.20.77.2: add the
// new one, delete the old), then asks BIND for the name (one UDP question, every 10 ms) and
// reads the FTP server's copy of the page until both show the new address.
#include "bench/names/names_bench.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

using namespace std::chrono;
using namespace vt;
using namespace vt::namesbench;

namespace {
const std::string kAddr[2] = {"198.20.77.1", "198.20.77.2"};
int complain(const std::string& what) {
    std::cerr << "names_follow_bench: " << what << "\n";
    return 1;
}
} // namespace

int main(int argc, char** argv) {
    int repetitions = 20;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--repetitions")
            repetitions = std::max(1, std::atoi(argv[i + 1]));
    const char* prefix = std::getenv("VT_PREFIX");
    if (!prefix || !std::filesystem::exists(std::string(prefix) + "/bin/vantora")) {
        std::cerr << "names_follow_bench: the installed program is missing (VT_PREFIX)\n";
        return 77;
    }
    if (peersDir().empty() || !std::getenv("VT_NETNS_HOSTS")) {
        std::cerr << "names_follow_bench: run through tests/peers/netns-run and "
                     "tests/names/with-servers.sh\n";
        return 77;
    }
    installed::Program program;
    if (std::string e = program.setUp(
            prefix, kAddr[0] + "\thomepc1.example.test\n" + kAddr[1] + "\thomepc2.example.test\n",
            "[address]\norder=interfaces,name,router,echo\n"
            "sources=interfaces,name\n");
        !e.empty())
        return complain(e);
    if (Status s = names::writeList(names::listPath(program.startFolder()),
                                    {dnsName("pc.example.test")}, catalogue::defaultPassword());
        !s)
        return complain(s.error().text);
    if (!program.start({"--headless"}))
        return complain("vantora did not start");
    int rc = 0;
    std::vector<double> page, zone;
    const auto wait = [](const std::function<bool()>& done, seconds bound) {
        const auto end = steady_clock::now() + bound;
        while (!done() && steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        return done();
    };
    if (!program.waitForPage(kAddr[0], 60s) ||
        !wait([] { return askA("pc.example.test") == kAddr[0]; }, 30s)) {
        rc = complain("the first address was not published:\n" + program.log());
    } else {
        std::this_thread::sleep_for(1500ms); // the activation's own cycle ends
        for (int r = 0; r < repetitions && rc == 0; ++r) {
            const std::string& from = kAddr[r % 2];
            const std::string& to = kAddr[(r + 1) % 2];
            const auto t0 = steady_clock::now();
            if (!installed::run({"/usr/sbin/ip", "addr", "add", to + "/32", "dev", "lo"}) ||
                !installed::run({"/usr/sbin/ip", "addr", "del", from + "/32", "dev", "lo"})) {
                rc = complain("ip failed");
                break;
            }
            double tPage = -1, tZone = -1;
            while (steady_clock::now() - t0 < 30s && (tPage < 0 || tZone < 0)) {
                const double now = duration<double>(steady_clock::now() - t0).count();
                if (tZone < 0 && askA("pc.example.test") == to)
                    tZone = now;
                if (tPage < 0 && installed::shows(program.page(), to))
                    tPage = now;
                std::this_thread::sleep_for(10ms);
            }
            if (tPage < 0 || tZone < 0) {
                rc = complain("not followed within 30 s:\n" + program.log());
                break;
            }
            zone.push_back(tZone);
            page.push_back(tPage);
            std::this_thread::sleep_for(1000ms);
        }
    }
    program.stop();
    if (zone.empty())
        return rc ? rc : 1;
    std::printf("address change -> new address served, %zu repetitions (shared, loaded machine)\n",
                zone.size());
    std::printf(
        "  authoritative DNS server: median %.2f s, worst %.2f s  (target: <= 2 s, <= 5 s)\n",
        median(zone), *std::max_element(zone.begin(), zone.end()));
    std::printf("  republished page:         median %.2f s, worst %.2f s\n", median(page),
                *std::max_element(page.begin(), page.end()));
    return rc;
}
