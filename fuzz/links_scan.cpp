// Fuzz target for the link scan: it must end on every input, keep every address inside the
// page, and agree with the literal step-by-step form.
#include "links/links.h"
#include "tests/links/reference_scan.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    const auto links = vt::links::scanLinks(page);
    std::int64_t previous = 0;
    for (const auto& link : links) {
        if (link.start <= previous || link.length < 1 ||
            link.start - 1 + link.length > static_cast<std::int64_t>(size) ||
            page.substr(link.start - 1, link.length) != link.url)
            std::abort();
        previous = link.start;
    }
    if (links != vt::links::reference::scan(page))
        std::abort();
    (void)vt::links::isValidUtf8(page);
    return 0;
}
