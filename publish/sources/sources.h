// The address sources beyond the computer's name: the default route's interface, the router
// (UPnP IGD, then NAT-PMP) and a web address that echoes the caller's address. Each call blocks
// for at most its bound and never throws; run it off the window's thread.
#pragma once

#include "publish/sources/rules.h"

#include <string>

namespace vt::sources {

// The first usable address of the interface that holds the default route (IPv4; IPv6 when the
// settings allow it and no IPv4 address is usable).
Outcome fromInterfaces(const Settings& settings);

// The router's external address: UPnP IGD (SSDP bounded by settings.routerBound), then
// NAT-PMP to the default gateway (also bounded).
Outcome fromRouter(const Settings& settings);

// The first address in the first 4 KiB of the echo address's body (http or https, TLS
// verified, redirects not followed, the whole exchange bounded by settings.echoBound).
Outcome fromEcho(const Settings& settings);

// Runs one source other than the name source.
Outcome ask(Source source, const Settings& settings);

} // namespace vt::sources
