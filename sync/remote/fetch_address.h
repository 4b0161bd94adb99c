// Fetching a whole address the way the servers settings say: https:// (and http:// with "Use
// HTTP/1.1 for http:// addresses") through the checked fetch, other http:// addresses through
// the bare request of ReadRemote. The stall bound and the size ceiling come from the settings.
#pragma once

#include "outside/http/fetch.h"
#include "outside/http/server_settings.h"
#include "publish/cycle/rules.h"
#include "shell/shell.h"

#include <optional>
#include <string>

namespace vt::remote {

// Whether the address goes through the checked fetch under these settings.
bool usesCheckedFetch(const std::string& address, const servers::Settings& settings);

// Streams the document at address to sink. The bare request knows no versions: it never
// answers NotModified and reports no validators.
http::Reply fetchAddress(Shell& shell, const std::string& address,
                         const http::Validators& conditional, const http::Sink& sink);

// The page check's fetch: the page's first `enough` bytes (its whole text when shorter) in
// text, by the checked fetch or the bare request as the settings say; a page cut at the bound
// is logged. A server's answer other than 2xx is NotPage. Where the bare request met a status
// line, the log says once per address that "Use HTTP/1.1 for http:// addresses" asks such a
// server properly. nullopt for an address that cannot be split into host and path.
std::optional<publish::PageAnswer> fetchPage(Shell& shell, const std::string& address,
                                             std::uint64_t enough, std::string& text);

} // namespace vt::remote
