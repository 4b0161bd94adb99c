// The page rewrite against a naive splice: links are decoded from the input (positions mostly
// near the page, sometimes any 64-bit value), the page is the rest. The rewrite must succeed
// exactly when every link lies inside the page in ascending, non-overlapping order with a
// destination at least as long as its placeholder prefix, and then equal the splice.
#include "fuzz/check.h"
#include "fuzz/input.h"
#include "publish/cycle/rules.h"

#include <string>
#include <vector>

namespace {

// A start or length: small values near the page most of the time, any 64-bit value otherwise.
std::int64_t position(vt::fuzz::Input& in) {
    const std::uint8_t kind = in.byte();
    if (kind < 0xF0)
        return static_cast<std::int64_t>(kind) - 2;
    return static_cast<std::int64_t>(in.u64());
}

// The destination written the plain way: scheme, host, what follows the placeholder.
std::optional<std::string> resolved(const std::string& myLink, std::string_view host) {
    if (!myLink.empty() && myLink[0] == 'h') {
        if (myLink.size() < 18) // "http://MY_COMPUTER"
            return std::nullopt;
        return "http://" + std::string(host) + myLink.substr(18);
    }
    if (!myLink.empty() && myLink[0] == 'f') {
        if (myLink.size() < 17) // "ftp://MY_COMPUTER"
            return std::nullopt;
        return "ftp://" + std::string(host) + myLink.substr(17);
    }
    return std::string(host) + myLink;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vt::fuzz::Input in(data, size);
    const std::string host(in.piece());
    std::vector<vt::publish::MarkedLink> links(in.byte() % 8);
    for (auto& link : links) {
        link.start = position(in);
        link.length = position(in);
        link.myLink = std::string(in.piece());
    }
    const std::string page(in.rest());

    // Every check in wide arithmetic, so that no position can overflow here.
    bool valid = true;
    __int128 end = 0; // bytes of the page covered so far
    for (const auto& link : links) {
        const __int128 from = static_cast<__int128>(link.start) - 1;
        const __int128 to = from + link.length;
        if (link.start < 1 || link.length < 0 || from < end ||
            to > static_cast<__int128>(page.size())) {
            valid = false;
            break;
        }
        end = to;
    }
    std::string expected = page;
    if (valid) // splice from the last link back, so earlier positions stay where they were
        for (auto it = links.rbegin(); it != links.rend(); ++it) {
            const auto address = resolved(it->myLink, host);
            if (!address) {
                valid = false;
                break;
            }
            expected.replace(static_cast<std::size_t>(it->start - 1),
                             static_cast<std::size_t>(it->length), *address);
        }

    const auto out = vt::publish::rewritePage(page, links, host);
    VT_FUZZ_CHECK(out.ok() == valid);
    if (valid)
        VT_FUZZ_CHECK(out.value() == expected);
    return 0;
}
