// How far the measured time is from the truth, against servers on this machine (true offset 0):
// chrony over NTP and over NTS, beside inetd's Time protocol (RFC 868), each query as the clock
// part makes it (NTP: four requests, the least delay kept; 20 ms apart here instead of 2 s).
// Counters: the median, 90th percentile and largest error of the queries, in microseconds.
// And the time of one NTS query (one request) with a key exchange and with a kept cookie.
//
// Needs the namespace of the test servers (root), from the top of the tree:
//   VT_PEERS_DIR=tests/peers tests/peers/netns-run --addr 192.0.2.123 --addr 192.0.2.37
//     -- build/bench/clock/vt_clock_offset_bench
#include "outside/ntp/query.h"
#include "outside/timeclient/time_client.h"
#include "tests/clock/servers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <thread>

namespace {

using namespace vt;
using namespace std::chrono;

constexpr const char* kChrony = "192.0.2.123";
constexpr const char* kTime = "192.0.2.37";
constexpr const char* kNtsName = "nts.example.test";

std::unique_ptr<testclock::Chrony> chrony;
std::unique_ptr<peers::TimeService> timeService;

enum class Protocol { Time, Ntp, Nts };

ntp::QueryOptions options(int samples) {
    ntp::QueryOptions o;
    o.samples = samples;
    o.spacing = milliseconds(20);
    o.answer = milliseconds(1000);
    o.keyExchange = milliseconds(5000);
    o.caFile = chrony->caFile();
    return o;
}

double nowSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// The error of one query in milliseconds; NaN when it failed. The Time protocol's queries are
// spread over the second (query i waits i * 37 % 1000 ms first): its error is the fraction of
// the second at which it asks.
double errorMs(Protocol p, int i) {
    if (p == Protocol::Time) {
        std::this_thread::sleep_for(milliseconds(i * 37 % 1000));
        auto client = timeproto::makeTimeClient(nullptr);
        client->setPort(37);
        client->setHostName(kTime);
        if (!client->query() || !client->lastUnixTime())
            return NAN;
        // The answer counts whole seconds; the clock it is compared with does not.
        return std::fabs(static_cast<double>(*client->lastUnixTime()) - nowSeconds()) * 1000;
    }
    const auto m = p == Protocol::Ntp ? ntp::queryNtp(kChrony, 123, options(4))
                                      : ntp::queryNts(kNtsName, 4460, options(4));
    return m ? std::fabs(static_cast<double>(m->offsetNs)) / 1e6 : NAN;
}

void BM_OffsetError(benchmark::State& state, Protocol p) {
    const int queries = static_cast<int>(state.range(0));
    std::vector<double> errors;
    for (auto _ : state) {
        for (int i = 0; i < queries; ++i) {
            const double e = errorMs(p, i);
            if (std::isnan(e)) {
                state.SkipWithError("a query failed");
                return;
            }
            errors.push_back(e);
        }
    }
    std::sort(errors.begin(), errors.end());
    const auto at = [&](double q) {
        return errors[std::min(errors.size() - 1, static_cast<std::size_t>(q * errors.size()))];
    };
    state.counters["median_us"] = at(0.5) * 1000;
    state.counters["p90_us"] = at(0.9) * 1000;
    state.counters["max_us"] = errors.back() * 1000;
}
BENCHMARK_CAPTURE(BM_OffsetError, rfc868, Protocol::Time)
    ->Arg(3)
    ->Arg(30)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OffsetError, ntp, Protocol::Ntp)
    ->Arg(3)
    ->Arg(30)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OffsetError, nts, Protocol::Nts)
    ->Arg(3)
    ->Arg(30)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One NTS query of one request: with a new key exchange each time, or with the cookies kept.
void BM_NtsQuery(benchmark::State& state, bool keyExchange) {
    ntp::forgetServers();
    if (!ntp::queryNts(kNtsName, 4460, options(1))) {
        state.SkipWithError("the first query failed");
        return;
    }
    for (auto _ : state) {
        if (keyExchange) {
            state.PauseTiming();
            ntp::forgetServers();
            state.ResumeTiming();
        }
        const auto m = ntp::queryNts(kNtsName, 4460, options(1));
        if (!m || m->keyExchanged != keyExchange) {
            state.SkipWithError(m ? "the key exchange was not as expected"
                                  : m.error().text.c_str());
            return;
        }
    }
}
BENCHMARK_CAPTURE(BM_NtsQuery, key_exchange, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_NtsQuery, cookie, false)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("VT_NETNS_HOSTS")) {
        std::fprintf(stderr, "run this benchmark through tests/peers/netns-run (see its top)\n");
        return 77;
    }
    peers::setHosts(std::string("127.0.0.1\tlocalhost\n") + kChrony + "\t" + kNtsName + "\n");
    chrony = std::make_unique<testclock::Chrony>(kChrony, kNtsName);
    timeService = std::make_unique<peers::TimeService>(kTime);
    if (!chrony->ready() || !timeService->ready()) {
        std::fprintf(stderr, "the servers did not start:\n%s\n", chrony->log().c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    timeService.reset();
    chrony.reset();
    return 0;
}
