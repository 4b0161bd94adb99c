// The page rewrite of a 10 MB page with 10,000 marked links, beside a plain copy of the same
// bytes (what no rewrite can beat), and the rewrite's growth with the page and link counts.
#include "publish/cycle/rules.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

struct Page {
    std::string text;
    std::vector<vt::publish::MarkedLink> links;
};

// A page of `bytes` bytes with `count` marked links spread evenly, each address 30 bytes.
Page makePage(std::size_t bytes, std::size_t count) {
    Page p;
    p.text.reserve(bytes);
    const std::string address = "http://old.example.test:80/a/b";
    const std::size_t stride = count ? bytes / count : bytes;
    std::size_t i = 0;
    while (p.text.size() + stride <= bytes && p.links.size() < count) {
        const std::size_t fill = stride - address.size() - 12;
        p.text.append("<a href=\"");
        p.links.push_back(
            {static_cast<std::int64_t>(p.text.size() + 1),
             static_cast<std::int64_t>(address.size()),
             (i++ % 2 ? "http://MY_COMPUTER:8080/cgi-bin/x.pl" : "ftp://MY_COMPUTER:21")});
        p.text.append(address).append("\">");
        p.text.append(fill, 'x');
        p.text.push_back('\n');
    }
    p.text.append(bytes - p.text.size(), 'y');
    return p;
}

void BM_PlainCopy(benchmark::State& state) {
    const Page page = makePage(static_cast<std::size_t>(state.range(0)), 10000);
    for (auto _ : state) {
        std::string copy = page.text; // one allocation and one memcpy
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Rewrite(benchmark::State& state) {
    const Page page = makePage(static_cast<std::size_t>(state.range(0)),
                               static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        auto out = vt::publish::rewritePage(page.text, page.links, "198.51.100.7");
        if (!out)
            state.SkipWithError(out.error().text.c_str());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

} // namespace

// The target case: 10 MB, 10,000 links, against the copy of the same 10 MB.
BENCHMARK(BM_PlainCopy)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rewrite)->Args({10 << 20, 10000})->Unit(benchmark::kMillisecond);
// Growth: twice the page, twice the links.
BENCHMARK(BM_Rewrite)
    ->Args({20 << 20, 10000})
    ->Args({10 << 20, 20000})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
