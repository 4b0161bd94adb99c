// 50 names whose address does not change, through 60 minute cycles of the program: the update
// requests that reach the servers, counted there (BIND's log, the HTTP update protocol's
// request log). The test build of the program runs with a shortened minute (VT_TIMER1_MS), in a
// test-made namespace with the servers (see CMakeLists.txt).
//
//   names_quiet_bench [--names N] [--cycles C]     (default 50 and 60; the suite runs 2 and 3)
//
// Half the names go by signed DNS update to BIND, half by the HTTP update protocol over https.
// Each is sent once when the program starts; after that, every cycle checks the address and
// sends nothing.
#include "bench/names/names_bench.h"

#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

using namespace std::chrono;
using namespace vt;
using namespace vt::namesbench;

namespace {
int complain(const std::string& what) {
    std::cerr << "names_quiet_bench: " << what << "\n";
    return 1;
}
} // namespace

int main(int argc, char** argv) {
    int count = 50, cycles = 60;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--names")
            count = std::max(2, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--cycles")
            cycles = std::max(1, std::atoi(argv[i + 1]));
    }
    const char* prefix = std::getenv("VT_PREFIX");
    if (!prefix || !std::filesystem::exists(std::string(prefix) + "/bin/vantora")) {
        std::cerr << "names_quiet_bench: the installed program is missing (VT_PREFIX)\n";
        return 77;
    }
    if (peersDir().empty() || !std::getenv("VT_NETNS_HOSTS")) {
        std::cerr << "names_quiet_bench: run through tests/peers/netns-run and "
                     "tests/names/with-servers.sh\n";
        return 77;
    }
    setenv("VT_TIMER1_MS", "1000", 1); // only the test build of the program reads it
    QTemporaryDir scratch;
    const std::string timed =
        peers::timedPrefix(prefix, scratch.path().toStdString(), VT_TIMED_PROGRAM);
    installed::Program program;
    if (timed.empty())
        return complain("no timed program");
    // The hosts file is the program's: the update protocol's server goes in it too.
    if (std::string e = program.setUp(timed,
                                      "198.20.77.1\thomepc1.example.test\n"
                                      "192.0.2.60\tdyn.example.test\n",
                                      "[address]\norder=interfaces,name,router,echo\n"
                                      "sources=interfaces,name\n");
        !e.empty())
        return complain(e);
    if (!namestest::addCycleCounter(timed, program.startFolder(),
                                    std::filesystem::path(program.page()).parent_path()))
        return complain("the cycle counter could not be added");
    std::vector<names::Name> list;
    for (int i = 0; i < count; ++i)
        list.push_back(i % 2 ? httpName("h" + std::to_string(i) + ".example.test")
                             : dnsName("d" + std::to_string(i) + ".example.test"));
    if (Status s = names::writeList(names::listPath(program.startFolder()), list,
                                    catalogue::defaultPassword());
        !s)
        return complain(s.error().text);
    const int dns0 = dnsUpdates(), http0 = httpRequests();
    const auto t0 = steady_clock::now();
    if (!program.start({"--headless"}))
        return complain("vantora did not start");
    // Every name once.
    const auto firstEnd = steady_clock::now() + 60s;
    while ((dnsUpdates() - dns0) + (httpRequests() - http0) < count &&
           steady_clock::now() < firstEnd)
        std::this_thread::sleep_for(20ms);
    const double first = duration<double>(steady_clock::now() - t0).count();
    const int dns1 = dnsUpdates(), http1 = httpRequests();
    int rc = 0;
    if ((dns1 - dns0) + (http1 - http0) != count)
        rc = complain("the first updates: " + std::to_string(dns1 - dns0) + " DNS and " +
                      std::to_string(http1 - http0) + " HTTP of " + std::to_string(count) + ":\n" +
                      program.log());
    // Then the cycles: each asks the web server for the remote file once.
    const std::size_t ticks0 = program.webRequests().size();
    const auto end = steady_clock::now() + seconds(10 + cycles * 2);
    while (program.webRequests().size() < ticks0 + std::size_t(cycles) && steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    const int ran = static_cast<int>(program.webRequests().size() - ticks0);
    program.stop();
    const int dns2 = dnsUpdates(), http2 = httpRequests();
    std::printf("%d names unchanged through %d cycles (shared, loaded machine)\n", count, ran);
    std::printf("  at start:     %d DNS updates + %d HTTP requests (one per name) in %.2f s\n",
                dns1 - dns0, http1 - http0, first);
    std::printf("  the %d cycles: %d DNS updates + %d HTTP requests  (target: 0)\n", ran,
                dns2 - dns1, http2 - http1);
    if (ran < cycles)
        rc = complain("only " + std::to_string(ran) + " cycles ran");
    if (dns2 != dns1 || http2 != http1)
        rc = 1;
    return rc;
}
