// What the router sends by itself: a NOTIFY request on the event callback (request line,
// headers, Content-Length body, within the size limit), the event's body, and a NAT-PMP address
// announcement. A complete request reads the same however its bytes are cut before its end and
// whatever follows it; its body is exactly Content-Length bytes of the input; a refusal carries
// an HTTP error status; an announcement is read exactly when its first two bytes say so, its
// address being its bytes 8 to 11; only an event naming a usable new address settles shortly.
#include "fuzz/check.h"
#include "publish/sources/router_rules.h"
#include "publish/sources/rules.h"

#include <arpa/inet.h>

#include <cstdint>
#include <string>

using namespace vt::sources;

namespace {

void checkRequest(std::string_view bytes) {
    const EventRequest r = parseEventRequest(bytes);
    switch (r.state) {
    case EventRequest::State::Incomplete:
        VT_FUZZ_CHECK(bytes.size() < kEventLimit);
        break;
    case EventRequest::State::Bad:
        VT_FUZZ_CHECK(r.status == 400 || r.status == 405 || r.status == 411 || r.status == 412 ||
                      r.status == 413);
        break;
    case EventRequest::State::Complete: {
        VT_FUZZ_CHECK(r.length <= bytes.size() && r.length <= kEventLimit);
        VT_FUZZ_CHECK(r.body.data() + r.body.size() == bytes.data() + r.length);
        VT_FUZZ_CHECK(!r.path.empty() && r.path.front() == '/' && !r.sid.empty());
        // The same request with other bytes after it, and cut anywhere before its end.
        const std::string_view whole = bytes.substr(0, r.length);
        const EventRequest alone = parseEventRequest(whole);
        VT_FUZZ_CHECK(alone.state == EventRequest::State::Complete && alone.path == r.path &&
                      alone.sid == r.sid && alone.seq == r.seq && alone.body == r.body);
        for (std::size_t cut :
             {std::size_t(0), r.length / 2, r.length - r.body.size(), r.length - 1})
            if (cut < r.length)
                VT_FUZZ_CHECK(parseEventRequest(whole.substr(0, cut)).state !=
                              EventRequest::State::Complete);
        const EventNews news = eventNews(r.body);
        if (news.address)
            VT_FUZZ_CHECK(news.address->size() <= 255 &&
                          news.address->find('<') == std::string::npos);
        // Only a usable address other than the published one shortens the settle.
        const auto settle =
            eventSettle(news.address, news.status.has_value(), "198.20.77.1", false, false);
        if (settle == kFinalSettle)
            VT_FUZZ_CHECK(news.address && *news.address != "198.20.77.1" &&
                          usable(*news.address, false, false));
        if (!news.address && !news.status)
            VT_FUZZ_CHECK(!settle);
        break;
    }
    }
}

void checkAnnouncement(std::string_view bytes) {
    const auto a = parseAnnouncement(bytes);
    const bool shaped =
        bytes.size() >= 12 && bytes[0] == 0 && static_cast<unsigned char>(bytes[1]) == 128;
    VT_FUZZ_CHECK(a.has_value() == shaped);
    if (!a)
        return;
    in_addr in{};
    VT_FUZZ_CHECK(inet_pton(AF_INET, a->address.c_str(), &in) == 1);
    VT_FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(&in), 4) == bytes.substr(8, 4));
    VT_FUZZ_CHECK(a->result == (static_cast<unsigned char>(bytes[2]) << 8 |
                                static_cast<unsigned char>(bytes[3])));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkRequest(bytes.substr(0, kEventLimit + 64));
    checkAnnouncement(bytes.substr(0, 64));
    return 0;
}
