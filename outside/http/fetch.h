// The checked fetch of an http:// or https:// address on libcurl: HTTP/1.1 or 2, TLS with the
// system's certificate store and the host name checked, at most 5 redirects, a 2xx status
// required, the body only, handed to a sink in pieces (nothing is held whole). A fetch fails
// when no byte arrives for the stall bound, or when the body grows past the ceiling; there is
// no bound on the whole time. The caller's window keeps running its events meanwhile. HTTP/2
// only where the server offers it over TLS. While a net::KeepConnections lives, connections
// stay open for the next fetch from the same server.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vt::http {

// What a server said about a document's version; sent back as a conditional request.
struct Validators {
    std::string etag;         // the ETag header's value, as sent (quotes kept)
    std::string lastModified; // the Last-Modified header's value, as sent
    bool empty() const { return etag.empty() && lastModified.empty(); }
    friend bool operator==(const Validators&, const Validators&) = default;
};

struct Request {
    std::string url;
    Validators conditional; // If-None-Match / If-Modified-Since when set
    std::chrono::seconds stall{60};
    std::chrono::seconds connect{15};
    std::uint64_t ceiling = std::uint64_t(2) << 30;
    // Stop once this many body bytes arrived: the fetch then succeeds with them (Reply::cut),
    // for a reader that needs only the document's beginning. 0 reads to the end.
    std::uint64_t enough = 0;
};

enum class Outcome { Fetched, NotModified, Failed };

struct Reply {
    Outcome outcome = Outcome::Failed;
    long status = 0;         // the last HTTP status (0 when none arrived)
    std::uint64_t bytes = 0; // body bytes handed to the sink
    Validators validators;   // of the final answer
    std::string error;       // why it failed, fit to show (never holds a password)
    bool cut = false;        // the body stopped at Request::enough
};

// Whether the server answered with a status other than 2xx (an error page, a redirect that led
// nowhere): an answer, though not the document. A fetch that got no status is no answer.
bool answeredOtherThan2xx(const Reply& reply);

// Takes the next piece of the body; false stops the fetch (it then fails). Called on a worker
// thread while the caller waits; never after fetch() returned.
using Sink = std::function<bool(std::string_view piece)>;

// Fetches request.url (http:// or https:// only; a user name or password in it is refused).
Reply fetch(const Request& request, const Sink& sink);

// Whether an address begins with "https://" (any case).
bool isHttps(std::string_view address);
// Whether an address begins with "http://" (any case).
bool isHttp(std::string_view address);

// The address as logs and messages show it: log::withoutUserInfo.
std::string shownUrl(std::string_view url);

} // namespace vt::http
