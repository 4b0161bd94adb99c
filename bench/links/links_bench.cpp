// Link scan throughput on pages of 1, 10 and 50 MB, side by side with link extraction by the
// gumbo HTML parser over the same pages; and the listing and saving plan of 10,000 marks.
#include "links/links.h"

#include <benchmark/benchmark.h>

#ifdef VT_HAVE_GUMBO
#include <gumbo.h>
#endif

#include <string>
#include <vector>

namespace {

// A page of about `bytes` bytes in the shape of a real one: paragraphs of text with anchors
// (some with attributes, some wrapping images), a line break inside some link texts.
const std::string& page(std::size_t megabytes) {
    // Holds one built page per size, so each size is generated only on its first request and then
    // reused by every benchmark that asks for it.
    static std::vector<std::pair<std::size_t, std::string>> cache;
    for (const auto& [mb, text] : cache)
        if (mb == megabytes)
            return text;
    std::string p = "<html><head><title>Bench</title></head><body>\n";
    // The target is the size in MiB, so 1 gives 1,048,576 bytes; the loop stops after the first
    // block that reaches it, so a page can run past the target by up to one block.
    const std::size_t target = megabytes << 20;
    for (std::size_t i = 0; p.size() < target; ++i) {
        const std::string n = std::to_string(i);
        p += "<div class=\"item\"><p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, "
             "sed do eiusmod tempor <b>incididunt</b> ut labore.</p>\n";
        // Three blocks in four carry a link: a plain anchor, an upper-case anchor with an extra
        // attribute and a CRLF inside its text, and an anchor wrapping an image. The fourth has
        // none, so the link count is about three quarters of the block count.
        switch (i % 4) {
        case 0:
            p += "<a href=\"http://www.example.com/p" + n + ".html\">Page " + n + "</a>";
            break;
        case 1:
            p += "<A HREF=\"/dir/f" + n + ".zip\" target=\"_blank\">File\r\n" + n + "</A>";
            break;
        case 2:
            p += "<a href=\"pic" + n + ".jpg\"><img src=\"thumb" + n + ".jpg\" alt=\"\"></a>";
            break;
        default:
            p += "<span>no link here</span>";
            break;
        }
        p += "</div>\n";
    }
    p += "</body></html>\n";
    cache.emplace_back(megabytes, std::move(p));
    return cache.back().second;
}

void BM_Scan(benchmark::State& state) {
    const std::string& p = page(state.range(0));
    std::size_t links = 0;
    for (auto _ : state) {
        // The same cached page is scanned on every iteration; only the last result's size is kept,
        // for the counter.
        auto found = vt::links::scanLinks(p);
        links = found.size();
        benchmark::DoNotOptimize(found);
    }
    // Iterations times page size gives the bytes-per-second figure, which can be set beside the
    // gumbo run on the same pages.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(p.size()));
    state.counters["links"] = double(links);
}
BENCHMARK(BM_Scan)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

#ifdef VT_HAVE_GUMBO
void collect(const GumboNode* node, std::vector<std::string>& out) {
    if (node->type != GUMBO_NODE_ELEMENT)
        return;
    const GumboElement& e = node->v.element;
    // Takes href from a elements and src from frame elements, so an image's src inside an anchor
    // is not collected. Only element nodes are walked; text and other nodes end the recursion.
    if (e.tag == GUMBO_TAG_A || e.tag == GUMBO_TAG_FRAME) {
        const char* name = e.tag == GUMBO_TAG_A ? "href" : "src";
        if (const GumboAttribute* a = gumbo_get_attribute(&e.attributes, name))
            out.emplace_back(a->value);
    }
    for (unsigned i = 0; i < e.children.length; ++i)
        collect(static_cast<const GumboNode*>(e.children.data[i]), out);
}

void BM_GumboLinks(benchmark::State& state) {
    const std::string& p = page(state.range(0));
    std::size_t links = 0;
    for (auto _ : state) {
        // Parsing the whole tree and freeing it both fall inside the timing, since the scan also
        // builds its result from scratch each time.
        GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, p.data(), p.size());
        std::vector<std::string> found;
        collect(out->root, found);
        links = found.size();
        gumbo_destroy_output(&kGumboDefaultOptions, out);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(p.size()));
    state.counters["links"] = double(links);
}
BENCHMARK(BM_GumboLinks)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
#endif

// n links, each with a saved mark: the destinations shown and the saving plan.
std::string anchors(std::int64_t n) {
    std::string p;
    for (std::int64_t i = 0; i < n; ++i)
        p += "<a href=\"/p" + std::to_string(i) + "\">" + std::to_string(i) + "</a>\n";
    return p;
}

void BM_ShownWithSavedMarks(benchmark::State& state) {
    const std::string p = anchors(state.range(0));
    const auto links = vt::links::scanLinks(p);
    vt::links::SavedLinks saved;
    for (const auto& l : links)
        saved.emplace(l.start, "http://MY_COMPUTER:80" + l.url);
    for (auto _ : state) {
        // The copy is made inside the timed loop, so every iteration starts from the same marks
        // and the copy's cost is counted.
        vt::links::SavedLinks copy = saved; // as read from the catalogue
        benchmark::DoNotOptimize(vt::links::shownDestinations(vt::links::scanLinks(p), copy));
    }
    // Together with Complexity(), this lets the library fit how the time grows from 1,000 to
    // 100,000 links.
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ShownWithSavedMarks)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

void BM_PlanSave(benchmark::State& state) {
    std::vector<vt::links::ListedLink> list;
    std::vector<std::int64_t> saved;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        // The entries start at 10, 30, 50 and so on. When i is divisible by 3 the URL is the plain
        // "x"; otherwise it is the MY_COMPUTER form. Odd i also go into saved, so all four mixes
        // of marked and saved occur.
        list.push_back({10 + 20 * i, 5, i % 3 ? "http://MY_COMPUTER:80/x" : "x"});
        if (i % 2)
            saved.push_back(10 + 20 * i);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(vt::links::planSave(list, saved));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PlanSave)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
