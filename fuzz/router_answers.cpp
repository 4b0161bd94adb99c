// What devices on the LAN answer when asked: SSDP answers, device descriptions, SOAP answers,
// subscription answers, and the addresses in them; also the kernel's route table text. An
// accepted address reads back the same from its text; a description's control and event
// addresses stay on the host it came from, as does an SSDP answer's; element texts and SIDs stay
// within their sizes; the default gateway is a dotted address or nothing.
#include "fuzz/check.h"
#include "fuzz/input.h"
#include "publish/sources/router_rules.h"

#include <arpa/inet.h>

#include <cstdint>
#include <string>

using namespace vt::sources;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vt::fuzz::Input in(data, size);
    const std::string_view first = in.piece(); // a URL or a reference
    const std::string_view rest = in.rest();   // an answer's bytes

    if (const auto url = parseHttpUrl(first)) {
        VT_FUZZ_CHECK(parseHttpUrl(urlText(*url)) == url);
        VT_FUZZ_CHECK(!url->path.empty() && url->path.front() == '/');
    }
    const HttpUrl base{"192.168.77.1", 5000, "/rootDesc.xml"};
    if (const auto resolved = resolveUrl(base, first)) {
        VT_FUZZ_CHECK(parseHttpUrl(urlText(*resolved)) == resolved);
        if (first.find("://") == std::string_view::npos) // a path stays on the base's host
            VT_FUZZ_CHECK(resolved->host == base.host && resolved->port == base.port);
    }

    if (const auto location = ssdpLocation(rest.substr(0, 2048), "192.168.77.1"))
        VT_FUZZ_CHECK(location->host == "192.168.77.1");

    if (const auto service = igdService(rest.substr(0, kLanAnswerLimit), base)) {
        VT_FUZZ_CHECK(service->control.host == base.host);
        if (service->events)
            VT_FUZZ_CHECK(service->events->host == base.host);
        VT_FUZZ_CHECK(!service->serviceType.empty());
    }

    if (const auto text = elementText(rest, "NewExternalIPAddress"))
        VT_FUZZ_CHECK(text->size() <= 255 && text->find('<') == std::string::npos);

    if (const auto granted = subscribeAnswer(200, rest, std::chrono::seconds(1800))) {
        VT_FUZZ_CHECK(!granted->sid.empty() && granted->sid.size() <= 128);
        VT_FUZZ_CHECK(granted->timeout.count() > 0);
    }
    VT_FUZZ_CHECK(!subscribeAnswer(412, rest, std::chrono::seconds(1800)));

    const std::string gateway = defaultGateway(rest);
    if (!gateway.empty()) {
        in_addr a{};
        VT_FUZZ_CHECK(inet_pton(AF_INET, gateway.c_str(), &a) == 1);
    }
    return 0;
}
