// The records of an NTS key-exchange response as they arrive over TLS. A response that reads
// whole has one to eight cookies of at most 1024 bytes, a usable server name and port, and
// written again as records reads the same; no cut of it reads whole (the end comes last); a
// response that failed at a cut fails whole (more bytes never mend a bad record); anything
// longer than 64 KiB fails.
#include "fuzz/check.h"
#include "outside/ntp/nts.h"

#include <string>

namespace {

using namespace vt;

void add(std::string& out, std::uint16_t type, std::string_view body) {
    out += {static_cast<char>(type >> 8), static_cast<char>(type & 0xff),
            static_cast<char>(body.size() >> 8), static_cast<char>(body.size() & 0xff)};
    out += body;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const nts::KeParse whole = nts::parseKeResponse(bytes);
    if (size > nts::kMaxKeResponse)
        VT_FUZZ_CHECK(whole.state == nts::KeParse::Failed);
    if (whole.state == nts::KeParse::Failed)
        VT_FUZZ_CHECK(!whole.error.empty());
    for (std::size_t cut : {size / 3, size / 2, size - size / 4, size ? size - 1 : 0}) {
        if (cut >= size)
            continue;
        const nts::KeParse part = nts::parseKeResponse(bytes.substr(0, cut));
        if (whole.state == nts::KeParse::Done)
            VT_FUZZ_CHECK(part.state == nts::KeParse::Incomplete);
        if (part.state == nts::KeParse::Failed)
            VT_FUZZ_CHECK(whole.state == nts::KeParse::Failed);
    }
    if (whole.state != nts::KeParse::Done)
        return 0;
    const nts::KeResponse& r = whole.response;
    VT_FUZZ_CHECK(!r.cookies.empty() && r.cookies.size() <= nts::kMaxCookies);
    for (const auto& c : r.cookies)
        VT_FUZZ_CHECK(!c.empty() && c.size() <= nts::kMaxCookie);
    VT_FUZZ_CHECK(r.port != 0);
    for (char c : r.server)
        VT_FUZZ_CHECK(c > 0x20 && c < 0x7f);
    std::string again;
    add(again, nts::kCritical | nts::kNextProtocol, std::string("\0\0", 2));
    add(again, nts::kCritical | nts::kAeadAlgorithm, std::string("\0\x0f", 2));
    for (const auto& c : r.cookies)
        add(again, nts::kNewCookie, c);
    if (!r.server.empty())
        add(again, nts::kServer, r.server);
    add(again, nts::kPort,
        std::string{static_cast<char>(r.port >> 8), static_cast<char>(r.port & 0xff)});
    add(again, nts::kCritical | nts::kEndOfMessage, "");
    const nts::KeParse reread = nts::parseKeResponse(again);
    VT_FUZZ_CHECK(reread.state == nts::KeParse::Done);
    VT_FUZZ_CHECK(reread.response.cookies == r.cookies && reread.response.server == r.server &&
                  reread.response.port == r.port);
    return 0;
}
