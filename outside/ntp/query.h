// NTP and NTS queries over the network: several samples of one server, the one with the least
// round-trip delay kept. Blocking calls: every wait on a server is bounded, the name look-up
// is bounded by the caller (run a query on a worker thread within queryBound); every answer is
// bounded in size before it is read. What a server says about itself is kept
// for the run: a kiss-o'-death (DENY, RSTR: never again; RATE: wait longer each time), and the
// keys and cookies of an NTS key exchange (memory only, wiped when dropped; never logged).
#pragma once

#include "outside/result.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace vt::ntp {

struct QueryOptions {
    int samples = 4;                              // requests sent, one after the other
    std::chrono::milliseconds spacing{2000};      // between two requests
    std::chrono::milliseconds answer{2000};       // the wait for each answer
    std::chrono::milliseconds resolve{5000};      // the look-up's share of queryBound
    std::chrono::milliseconds keyExchange{10000}; // NTS: the whole TLS key exchange
    std::string caFile; // NTS: trust only this file's certificates ("": the system's store)
};

// The sample kept from one query.
struct Measurement {
    std::int64_t offsetNs = 0; // the server's time minus this computer's
    std::int64_t delayNs = 0;  // round trip
    std::int64_t atUnixNs = 0; // this computer's time when that answer came
    int stratum = 0;
    std::string address;        // the server's address and port as asked
    bool authenticated = false; // NTS: the answer's authenticator opened
    bool keyExchanged = false;  // NTS: this query made a new key exchange
    int asked = 0, answered = 0;
};

// Queries host:port (NTP, mode 3) with options.samples requests.
Result<Measurement> queryNtp(const std::string& host, std::uint16_t port,
                             const QueryOptions& options);
// Queries host over NTS: a key exchange on host:kePort when no cookie is kept for it, then
// authenticated requests to the NTP server it named. An answer that does not authenticate is
// never used.
Result<Measurement> queryNts(const std::string& host, std::uint16_t kePort,
                             const QueryOptions& options);
// The longest a query with these options may take (the bound for the worker that runs it).
std::chrono::milliseconds queryBound(const QueryOptions& options, bool nts);
// Forgets what servers said (kiss codes) and every NTS key and cookie kept.
void forgetServers();

} // namespace vt::ntp
