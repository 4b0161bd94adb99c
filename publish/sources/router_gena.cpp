// UPnP GENA subscriptions over the bounded LAN client.
#include "publish/sources/lan_http.h"
#include "publish/sources/router.h"

namespace vt::sources {
namespace {

// E.g. a 1800 s timeout gives "TIMEOUT: Second-1800".
std::string timeoutHeader(std::chrono::seconds timeout) {
    return "TIMEOUT: Second-" + std::to_string(timeout.count());
}

// Turns an answer into a grant. A transport failure carries the client's reason. A 200 without a
// valid grant is told apart from a refusal, and the HTTP status goes with the failure as its code.
Result<Granted> granted(const lan::Answer& a, std::chrono::seconds asked) {
    if (!a.done)
        return fail("the subscription failed (" + a.error + ")");
    if (auto g = subscribeAnswer(a.status, a.headers, asked))
        return *g;
    return fail(a.status == 200 ? "the gateway granted no usable subscription"
                                : "the gateway refused the subscription (HTTP " +
                                      std::to_string(a.status) + ")",
                static_cast<int>(a.status));
}

} // namespace

Result<Granted> subscribe(const HttpUrl& events, const std::string& callback,
                          std::chrono::seconds timeout, std::chrono::milliseconds bound) {
    // A new subscription sends CALLBACK and NT but no SID; the SID comes back in the device's
    // grant.
    const lan::Request r{"SUBSCRIBE",
                         events,
                         {"CALLBACK: <" + callback + ">", "NT: upnp:event", timeoutHeader(timeout)},
                         {}};
    return granted(lan::exchange(r, lan::Clock::now() + bound), timeout);
}

Result<Granted> renew(const HttpUrl& events, const std::string& sid, std::chrono::seconds timeout,
                      std::chrono::milliseconds bound) {
    // A renewal names the existing SID and carries neither CALLBACK nor NT.
    const lan::Request r{"SUBSCRIBE", events, {"SID: " + sid, timeoutHeader(timeout)}, {}};
    return granted(lan::exchange(r, lan::Clock::now() + bound), timeout);
}

Status unsubscribe(const HttpUrl& events, const std::string& sid, std::chrono::milliseconds bound) {
    const lan::Request r{"UNSUBSCRIBE", events, {"SID: " + sid}, {}};
    const lan::Answer a = lan::exchange(r, lan::Clock::now() + bound);
    // Only a whole answer with status 200 counts as unsubscribed; any other status becomes the
    // failure's code.
    if (!a.done)
        return fail("the unsubscription failed (" + a.error + ")");
    if (a.status != 200)
        return fail("the gateway refused the unsubscription (HTTP " + std::to_string(a.status) +
                        ")",
                    static_cast<int>(a.status));
    return okStatus();
}

} // namespace vt::sources
