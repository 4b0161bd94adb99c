// Fetching a whole address the way the servers settings say: https:// (and http:// with "Use
// HTTP/1.1 for http:// addresses") through the checked fetch, other http:// addresses through
// the bare request of ReadRemote. The stall bound and the size ceiling come from the settings.
#pragma once

#include "app/shell.h"
#include "outside/http/fetch.h"
#include "outside/http/server_settings.h"

#include <optional>
#include <string>

namespace vt::remote {

// Whether the address goes through the checked fetch under these settings.
bool usesCheckedFetch(const std::string& address, const servers::Settings& settings);

// Streams the document at address to sink. The bare request knows no versions: it never
// answers NotModified and reports no validators.
http::Reply fetchAddress(Shell& shell, const std::string& address,
                         const http::Validators& conditional, const http::Sink& sink);

// The page check's fetch: the document whole in text when the address goes through the checked
// fetch; nullopt for an address the caller's bare ReadRemote handles.
std::optional<bool> fetchPage(Shell& shell, const std::string& address, std::string& text);

} // namespace vt::remote
