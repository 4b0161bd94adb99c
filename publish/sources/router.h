// The home router beyond its address (sources.h asks for that): the gateway the last look-up
// found, and its WANIPConnection events (UPnP GENA: subscribe, renew, unsubscribe). Each call
// blocks for at most its bound and never throws; run it off the window's thread.
#pragma once

#include "outside/result.h"
#include "publish/sources/router_rules.h"

#include <chrono>
#include <optional>
#include <string>

namespace vt::sources {

// The UPnP gateway the router look-ups use: found once by a search, kept while it answers, and
// searched for again when it stops answering.
struct RouterDevice {
    std::string serviceType;
    HttpUrl control;
    std::optional<HttpUrl> events;
};
std::optional<RouterDevice> knownRouter();
// Forgets the gateway: the next look-up searches again.
void forgetRouter();

// Subscribes to a service's events, the device calling back at callback
// ("http://A.B.C.D:PORT/PATH"); what the device granted, or why it refused.
Result<Granted> subscribe(const HttpUrl& events, const std::string& callback,
                          std::chrono::seconds timeout, std::chrono::milliseconds bound);
// Renews a subscription before its time is up.
Result<Granted> renew(const HttpUrl& events, const std::string& sid, std::chrono::seconds timeout,
                      std::chrono::milliseconds bound);
// Ends a subscription.
Status unsubscribe(const HttpUrl& events, const std::string& sid, std::chrono::milliseconds bound);

// This computer's address on the way to host (the kernel's choice; nothing is sent); "" when
// there is no route.
std::string localAddressToward(const std::string& host);
// The IPv4 default gateway of the kernel's main route table; "" when there is none.
std::string defaultGatewayAddress();

} // namespace vt::sources
