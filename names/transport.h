// Sending one name's update for one address family and reading the server's answer: a signed
// DNS update (libldns builds and signs it; the answer's signature is checked) or an HTTP
// request (libcurl, TLS verified, no redirects followed). Every call blocks for at most its
// bound, reads at most a few KiB of answer, never throws and never logs a secret; run it off
// the window's thread.
#pragma once

#include "names/rules.h"

#include <atomic>
#include <chrono>
#include <string>

namespace vt::names {

// One update to send.
struct Job {
    Name name;
    Family family = Family::V4;
    std::string address;
};

// Sends the job by its name's method. cancel (may be null) ends a wait early: the answer is
// then a transient "cancelled".
Answer send(const Job& job, const Settings& settings, const std::atomic<bool>* cancel = nullptr);

// A signed DNS update to the name's server that replaces the name's record set of the
// family's type by the one address (delete the set, add the record, in one message). An empty
// zone is first found from the server's SOA answer for the name.
Answer dnsUpdate(const Job& job, std::chrono::milliseconds bound,
                 const std::atomic<bool>* cancel = nullptr);

// The zone that holds host as the server at server:port says (its SOA record's owner).
Result<std::string> findZone(const std::string& server, int port, const std::string& host,
                             std::chrono::milliseconds bound,
                             const std::atomic<bool>* cancel = nullptr);

// The HTTP update protocol's request, or the name's URL template, for the job.
Answer httpUpdate(const Job& job, std::chrono::milliseconds bound,
                  const std::atomic<bool>* cancel = nullptr);

// The User-Agent the HTTP requests carry.
inline constexpr const char* kUserAgent = "vantora/1.0";

} // namespace vt::names
