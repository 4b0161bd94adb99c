// HTTP with devices on the LAN, bounded (libcurl): http:// only, never through a proxy, no
// redirects, no compressed bodies, each exchange within a deadline, response headers within
// kLanHeaderLimit and the body within kLanAnswerLimit. An exchange that breaks a bound ends at
// once with the reason; nothing more than the limits is ever held. Private to the sources.
#pragma once

#include "publish/sources/router_rules.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vt::sources::lan {

using Clock = std::chrono::steady_clock;

struct Request {
    std::string method = "GET"; // GET, POST (with body), SUBSCRIBE, UNSUBSCRIBE
    HttpUrl url;
    std::vector<std::string> headers; // "Name: value"
    std::string body;
};

struct Answer {
    bool done = false;   // a whole answer arrived within the bounds
    long status = 0;     // its HTTP status
    std::string headers; // the response's header lines
    std::string body;
    std::string error; // why not done: "answer over 64 KiB", "no whole answer in 1.5 s", ...
};

// Runs the requests side by side until each has ended or the deadline has passed. After each one
// that ends, enough(index, answer) may say that the others are not needed: they end at once
// (their answers say so).
std::vector<Answer> exchange(const std::vector<Request>& requests, Clock::time_point deadline,
                             const std::function<bool(std::size_t, const Answer&)>& enough = {});
// One request.
Answer exchange(const Request& request, Clock::time_point deadline);

// "1.5 s", "2 s": a bound as the reasons say it.
std::string secondsText(std::chrono::milliseconds ms);

} // namespace vt::sources::lan
