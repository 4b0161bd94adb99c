// Names that follow the computer's address: the rules as data to data. What a name entry holds
// and when it is sound, the list as text (the sealed names file, export and import), when an
// update is due for a name and an address family, how long to wait after a failure, what a
// server's answer means (DNS update, the HTTP update protocol, a URL template), the URL
// template's expansion, and the state kept between runs (the last address each server
// accepted). No I/O, no clock: the caller passes the time.
#pragma once

#include "outside/conf/conf.h"
#include "outside/result.h"

#include <QJsonArray>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::names {

enum class Family { V4, V6 };
// "IPv4" / "IPv6"; the record types "A" / "AAAA"; the state keys "v4" / "v6".
std::string familyText(Family family);
std::string recordType(Family family);

// How a name is updated.
enum class Method {
    Dns,      // a signed dynamic update (RFC 2136 with TSIG) to the zone's primary server
    Http,     // GET BASE/nic/update?hostname=NAME&myip=ADDR with basic authentication
    Template, // the user's own URL (GET or POST) with placeholders
};
// "dns", "http", "template" (the list's and the command line's words).
std::string methodKey(Method method);
std::optional<Method> methodFromKey(std::string_view key);

// One name the user keeps.
struct Name {
    std::string id;       // fixed when the entry is made (16 hex digits)
    std::string revision; // changes whenever a setting changes (16 hex digits)
    std::string host;     // the fully qualified name, without the final dot
    bool ipv4 = true, ipv6 = false;
    int ttl = 60;
    Method method = Method::Dns;
    // Dns
    std::string server; // the primary server's address or name
    int port = 53;
    std::string zone; // "" finds it from the SOA
    std::string keyName, algorithm = "hmac-sha256";
    // Http: url is the service's base address ("https://dyn.example.net"); Template: the URL
    // with placeholders {name}, {address}, {user}, {password}.
    std::string url, user;
    bool post = false;       // Template: POST instead of GET
    std::string body;        // Template: the POST body, with the same placeholders
    std::string successText; // Template: the answer must contain it ("" for any)
    int successStatus = 0;   // Template: the status that means success (0: any 2xx)
    std::string secret;      // the TSIG secret (base64) or the provider's password
    bool carries(Family family) const { return family == Family::V4 ? ipv4 : ipv6; }
    bool operator==(const Name&) const = default;
};

// TSIG algorithms accepted, the default first.
inline constexpr const char* kAlgorithms[] = {"hmac-sha256", "hmac-sha512", "hmac-sha1"};

// Whether the entry can be used: a DNS host name, at least one family, a TTL of 1 s to one day,
// and what its method needs (a server, a key name, a known algorithm and a base64 secret; an
// https:// address for the HTTP methods, which carry a password). The error says which field.
Status check(const Name& name);
// Whether text is a DNS name (letters, digits, '-', '_' in labels of 1 to 63, 253 at most, a
// final dot allowed).
bool isDnsName(std::string_view text);

// The entry after an edit: the id kept, a new revision when any setting differs from before
// (newRevision is the revision to take). A new entry (no id) gets newId.
Name edited(const Name& before, Name after, const std::string& newId,
            const std::string& newRevision);

// The list as JSON: {"format": "vantora-names", "version": 1, "names": [{...}]}, each name an
// object of the Name fields ("host", "ipv4", "ipv6", "ttl", "method", ...). The secret is
// written only with withSecrets.
std::string toJson(const std::vector<Name>& names, bool withSecrets);
QJsonArray toJsonArray(const std::vector<Name>& names, bool withSecrets);
// Reads and checks a whole list; an error names the first fault ("names[1].host: ..."). An
// entry without an id or revision gets fresh ones from makeId (one call each).
Result<std::vector<Name>> fromJson(std::string_view json,
                                   const std::function<std::string()>& makeId);
Result<std::vector<Name>> fromJsonArray(const QJsonArray& array,
                                        const std::function<std::string()>& makeId);
// Two entries for one host name cannot both be kept: the first such host, or "".
std::string duplicateHost(const std::vector<Name>& names);

// The [names] section of vantora.conf.
struct Settings {
    std::chrono::seconds refresh{0};          // resend an unchanged address after this (0: never)
    std::chrono::milliseconds dnsBound{5000}; // one DNS update, zone look-up included
    std::chrono::milliseconds httpBound{30000};
    std::chrono::seconds retryFirst{60}, retryMost{1800}; // the waits after transient failures
};
Settings readSettings(const conf::Settings& conf);
void writeSettings(const Settings& settings, conf::Settings& conf);

// What one try amounted to.
enum class Verdict {
    Accepted,  // the server took the address
    Transient, // worth trying again later (no answer, 911, dnserr, SERVFAIL)
    Permanent, // a retry cannot mend it: the entry stops until its settings change
};
struct Answer {
    Verdict verdict = Verdict::Transient;
    std::string code;  // the server's own word: "good", "badauth", "REFUSED", "HTTP 503" ...
    std::string words; // what it means, for the page, the log and the notification
};

// The HTTP update protocol's answer: the status and the first line of the body
// ("good 198.51.100.7", "nochg ...", "badauth", "notfqdn", "nohost", "numhost", "abuse",
// "badagent", "dnserr", "911", ...). sent is the address that was sent.
Answer readProtocolAnswer(long status, std::string_view body, std::string_view sent);
// A URL template's answer: success is the chosen status (or any 2xx) with the success text in
// the body; 401 and 403 and other 4xx stop the entry; the rest is tried again later.
Answer readTemplateAnswer(const Name& name, long status, std::string_view body);
// A DNS update's answer: its response code, the error of its TSIG record (16 BADSIG, 17 BADKEY,
// 18 BADTIME; 0 none) and whether its signature checked out.
Answer readDnsAnswer(int rcode, int tsigError, bool signatureChecked);
// The try did not reach an answer (what says why: "no answer in 5 s", a connect error ...).
Answer noAnswer(const std::string& what);

// The first line of a body, cut to 200 bytes, control bytes as '?': safe to log and show.
std::string firstLine(std::string_view body);

// The URL template with the placeholders replaced: {name}, {address}, {user} and {password},
// percent-encoded (RFC 3986 unreserved characters stay). Unknown braces stay as they are.
std::string expand(std::string_view pattern, const Name& name, std::string_view address);
// The HTTP update protocol's request address for one family's address.
std::string protocolUrl(const Name& name, std::string_view address);
// Percent-encoding of every byte but A-Z a-z 0-9 - . _ ~.
std::string percentEncoded(std::string_view text);

// What is kept of one name and family between runs (and across restarts).
struct Fact {
    std::string revision;        // the entry's revision this fact belongs to
    std::string address;         // the last address the server accepted ("" none yet)
    std::int64_t acceptedAt = 0; // when (seconds since 1970)
    std::string tried;           // the address of the last try
    std::int64_t triedAt = 0;
    int failures = 0;         // transient failures in a row
    std::int64_t nextTry = 0; // no try before this after a failure
    std::string answer;       // the last answer in words
    bool operator==(const Fact&) const = default;
};
// A fact with nothing in it yet for the given revision.
inline Fact freshFact(std::string revision) {
    Fact f;
    f.revision = std::move(revision);
    return f;
}
// What is kept of one name: why it stopped ("" while it runs) and the revision that stopped.
struct Stop {
    std::string revision, reason;
    bool stopped(const Name& name) const { return !reason.empty() && revision == name.revision; }
};

// The state file's text is a conf::Settings document: one section per name id, keys
// "stop.revision", "stop.reason" and "v4.address", "v4.accepted", ... per family.
Fact factOf(const conf::Settings& state, const Name& name, Family family);
void setFact(conf::Settings& state, const Name& name, Family family, const Fact& fact);
Stop stopOf(const conf::Settings& state, const Name& name);
void setStop(conf::Settings& state, const Name& name, const Stop& stop);
// Drops the sections of names no longer in the list.
void forgetOthers(conf::Settings& state, const std::vector<Name>& names);

// What to do now for one name and family.
enum class Step {
    Send,      // send an update
    Unchanged, // the server has this address (and no refresh is due)
    Waiting,   // a transient failure's wait has not run out
    Stopped,   // a permanent failure stopped the entry
    NoAddress, // no source confirmed an address of this family: nothing is sent
    NotCarried // the name does not carry this family
};
// address: the confirmed address of the family ("" when none); force: "Update now".
Step decide(const Name& name, Family family, const Fact& fact, const Stop& stop,
            std::string_view address, std::int64_t now, bool force, const Settings& settings);

// The wait after the n-th transient failure in a row: first, 2 x first, 4 x first ... at most
// most.
std::chrono::seconds retryDelay(int failures, std::chrono::seconds first,
                                std::chrono::seconds most);

// The fact after a try of address at now that gave answer.
Fact afterTry(Fact fact, const Name& name, std::string_view address, const Answer& answer,
              std::int64_t now, const Settings& settings);

// The line a page shows for one name and family: "198.51.100.7 accepted 14:03 (good)",
// "stopped: ...", "waiting until 14:05: ...", "not sent: no IPv6 address confirmed".
// timeText turns seconds since 1970 into the local time of day.
std::string resultLine(const Fact& fact, const Stop& stop, Step step,
                       const std::function<std::string(std::int64_t)>& timeText);

} // namespace vt::names
