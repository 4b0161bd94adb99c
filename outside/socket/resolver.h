// Name service look-ups bounded in time, with the window's events running meanwhile.
#pragma once

#include "outside/result.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace vt::net {

// The IPv4 address of a host name or dotted address, in network byte order. Fails for an
// empty name, a name that does not resolve, or when the look-up takes longer than bound.
Result<std::uint32_t> resolveIPv4(const std::string& host, std::chrono::milliseconds bound);

// The host name that the name service gives for a dotted IPv4 address (the address's own
// text when the name service says it has no name, as a resolving ping reports it). Fails for
// a malformed address, when the name service cannot be asked, or after bound.
Result<std::string> reverseName(const std::string& dottedAddress, std::chrono::milliseconds bound);

// Whether the text is a dotted IPv4 address.
bool isDottedIPv4(const std::string& text);

} // namespace vt::net
