/*
 * Sends signed dynamic DNS updates and finds the zone that holds a host. Both public calls build
 * one Deadline from their bound and pass it down, so resolving the server, every socket wait and
 * any TCP retry draw on the same time. The cancel flag is checked between waits of at most 100 ms.
 * A message goes over connected UDP, and only a datagram with its id and the response flag is
 * taken; a truncated answer is asked again over TCP. dnsUpdate reports transport failures as
 * noAnswer and faults in the job as Permanent, and leaves the server's verdict to readDnsAnswer.
 */
#include "names/transport.h"

#include "outside/fd.h"

#include <ldns/ldns.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace vt::names {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// 65535 is the largest DNS message: TCP frames carry a two-byte length, and no UDP payload is
// larger. One buffer of this size therefore holds any datagram.
constexpr std::size_t kMaxMessage = 65535;
// The error code of a zone look-up that the server answered without naming a zone.
constexpr int kNoZone = 1;

// The end of the time given and the caller's wish to stop early.
struct Deadline {
    // end is fixed when the Deadline is built, so every step shares one budget instead of each
    // getting the bound afresh.
    Clock::time_point end;
    const std::atomic<bool>* cancel = nullptr;
    std::chrono::milliseconds bound{};
    bool cancelled() const { return cancel && cancel->load(); }
    // Milliseconds left for the next wait, in slices short enough to notice a cancel.
    int slice() const {
        // Example: 250 ms left gives 100, 40 ms left gives 40, and a passed end gives 0, so poll
        // returns at once and the caller's over() check ends the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        return static_cast<int>(std::clamp<long long>(left.count(), 0, 100));
    }
    bool over() const { return Clock::now() >= end; }
    std::string noAnswerText(const std::string& peer) const {
        return "no answer from " + peer + " in " + secondsText();
    }
    std::string secondsText() const {
        // Example: a bound of 1500 ms reads "1500 ms", and 5000 ms reads "5 s".
        const auto ms = bound.count();
        return ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s";
    }
};

struct Peer {
    sockaddr_storage addr{};
    socklen_t length = 0;
    std::string text; // "192.0.2.53 port 53"
};

// The server's address: a literal at once, a name through the name service on a helper
// thread, bounded (getaddrinfo has no bound of its own).
Result<Peer> resolve(const std::string& server, int port, const Deadline& deadline) {
    const std::string service = std::to_string(port);
    auto fill = [&](const addrinfo* ai) {
        Peer p;
        std::memcpy(&p.addr, ai->ai_addr, ai->ai_addrlen);
        p.length = ai->ai_addrlen;
        p.text = server + " port " + service;
        return p;
    };
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    // AI_NUMERICHOST makes this call parse the text as an address and never ask the name service,
    // so a literal costs no wait.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* list = nullptr;
    if (getaddrinfo(server.c_str(), service.c_str(), &hints, &list) == 0 && list) {
        // Only the first address returned is used.
        Peer p = fill(list);
        freeaddrinfo(list);
        return p;
    }
    struct Shared {
        std::mutex m;
        std::condition_variable done;
        std::optional<Result<Peer>> value;
    };
    // The result slot is shared, and the helper holds its own reference, so the helper can still
    // store into it after resolve has given up and returned.
    auto shared = std::make_shared<Shared>();
    // The thread is detached rather than joined, because joining would wait for getaddrinfo
    // however long it takes, past the deadline.
    std::thread([shared, server, service, fill] {
        addrinfo h{};
        h.ai_socktype = SOCK_DGRAM;
        addrinfo* l = nullptr;
        const int rc = getaddrinfo(server.c_str(), service.c_str(), &h, &l);
        Result<Peer> r = fail("the server name " + server + " could not be found");
        if (rc == 0 && l)
            r = fill(l);
        if (l)
            freeaddrinfo(l);
        std::lock_guard lock(shared->m);
        shared->value = std::move(r);
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->m);
    while (!shared->value && !deadline.over() && !deadline.cancelled())
        shared->done.wait_for(lock, std::chrono::milliseconds(std::max(1, deadline.slice())));
    if (!shared->value)
        return fail(deadline.cancelled()
                        ? "cancelled"
                        : "looking up " + server + " took longer than " + deadline.secondsText());
    return *shared->value;
}

// Waits until fd is ready for events; false (with *why) at the deadline or on cancel.
bool waitFor(int fd, short events, const Deadline& deadline, const Peer& peer, std::string* why) {
    for (;;) {
        if (deadline.cancelled()) {
            *why = "cancelled";
            return false;
        }
        if (deadline.over()) {
            *why = deadline.noAnswerText(peer.text);
            return false;
        }
        pollfd p{fd, events, 0};
        // poll returns 0 when a slice ends without events, and the loop then checks the cancel
        // flag and the deadline again; EINTR also loops.
        const int n = ::poll(&p, 1, deadline.slice());
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR) {
            *why = std::string("waiting for ") + peer.text + ": " + std::strerror(errno);
            return false;
        }
    }
}

std::string socketError(const Peer& peer, int error) {
    // With a connected socket, a closed port at the server comes back as ECONNREFUSED, which gets
    // its own wording here.
    if (error == ECONNREFUSED)
        return peer.text + " refused (nothing answers there)";
    return peer.text + ": " + std::strerror(error);
}

// Whether bytes are the answer to the message with this id.
bool answers(std::string_view bytes, std::uint16_t id) {
    // In a DNS header, bytes 0 and 1 hold the id big-endian and the top bit of byte 2 is the
    // response flag. The header is 12 bytes, so shorter data, or a query echoed back, is refused.
    return bytes.size() >= 12 &&
           ((static_cast<unsigned char>(bytes[0]) << 8) | static_cast<unsigned char>(bytes[1])) ==
               id &&
           (static_cast<unsigned char>(bytes[2]) & 0x80);
}

bool truncated(std::string_view bytes) {
    // 0x02 in byte 2 is the TC flag, which is set when the answer was cut to fit a datagram.
    return bytes.size() >= 3 && (static_cast<unsigned char>(bytes[2]) & 0x02);
}

Result<std::string> exchangeTcp(const Peer& peer, std::string_view query, std::uint16_t id,
                                const Deadline& deadline) {
    // Non-blocking, so connect, send and recv never hang and every wait goes through waitFor with
    // the deadline.
    Fd s(::socket(peer.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.get() < 0)
        return fail(std::string("no socket: ") + std::strerror(errno));
    std::string why;
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&peer.addr), peer.length) != 0) {
        // EINPROGRESS means the connect goes on in the background. Writability marks its end, and
        // SO_ERROR tells whether it succeeded.
        if (errno != EINPROGRESS)
            return fail(socketError(peer, errno));
        if (!waitFor(s.get(), POLLOUT, deadline, peer, &why))
            return fail(why);
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err)
            return fail(socketError(peer, err));
    }
    std::string out;
    // DNS over TCP prefixes each message with its length in two big-endian bytes. Example: a
    // 300-byte query gets 0x01 0x2C.
    out += static_cast<char>(query.size() >> 8);
    out += static_cast<char>(query.size() & 0xff);
    out += query;
    // send may take only part of the buffer, so the loop resumes at sent until every byte is out.
    for (std::size_t sent = 0; sent < out.size();) {
        if (!waitFor(s.get(), POLLOUT, deadline, peer, &why))
            return fail(why);
        const ssize_t n = ::send(s.get(), out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return fail(socketError(peer, errno));
        if (n > 0)
            sent += static_cast<std::size_t>(n);
    }
    std::string in;
    // At first want covers only the prefix; once two bytes are in, it becomes 2 plus the announced
    // length. Example: prefix 0x00 0x40 makes want 66. Each recv is capped at what is still
    // missing, so nothing past the message is read.
    std::size_t want = 2;
    while (in.size() < want) {
        if (!waitFor(s.get(), POLLIN, deadline, peer, &why))
            return fail(why);
        char buf[4096];
        const ssize_t n = ::recv(s.get(), buf, std::min(sizeof buf, want - in.size()), 0);
        if (n == 0)
            return fail(peer.text + " closed the connection before answering");
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return fail(socketError(peer, errno));
        if (n > 0)
            in.append(buf, static_cast<std::size_t>(n));
        if (want == 2 && in.size() == 2) {
            want =
                2 + ((static_cast<unsigned char>(in[0]) << 8) | static_cast<unsigned char>(in[1]));
            if (want == 2)
                return fail(peer.text + " sent an empty answer");
        }
    }
    // Dropping the prefix leaves the same bytes a UDP answer would have.
    in.erase(0, 2);
    if (!answers(in, id))
        return fail(peer.text + " sent an answer to another question");
    return in;
}

// Sends the message over UDP and waits for its answer (other datagrams are dropped); a
// truncated answer is asked again over TCP.
Result<std::string> exchange(const Peer& peer, std::string_view query, std::uint16_t id,
                             const Deadline& deadline) {
    Fd s(::socket(peer.addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.get() < 0)
        return fail(std::string("no socket: ") + std::strerror(errno));
    // Connected: the kernel passes only the server's datagrams, and a closed port is reported.
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&peer.addr), peer.length) != 0 ||
        ::send(s.get(), query.data(), query.size(), 0) < 0)
        return fail(socketError(peer, errno));
    std::string buf(kMaxMessage, '\0');
    std::string why;
    for (;;) {
        if (!waitFor(s.get(), POLLIN, deadline, peer, &why))
            return fail(why);
        const ssize_t n = ::recv(s.get(), buf.data(), buf.size(), 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return fail(socketError(peer, errno));
        }
        std::string_view got(buf.data(), static_cast<std::size_t>(n));
        // Datagrams with another id, or without the response flag, are dropped, and the wait goes
        // on within the same deadline.
        if (!answers(got, id))
            continue;
        if (truncated(got))
            return exchangeTcp(peer, query, id, deadline);
        return std::string(got);
    }
}

// These deleters free ldns objects on every return path. The list deleter is deep, so it frees the
// records the list holds as well.
struct PktFree {
    void operator()(ldns_pkt* p) const { ldns_pkt_free(p); }
};
using Pkt = std::unique_ptr<ldns_pkt, PktFree>;
struct RrListFree {
    void operator()(ldns_rr_list* l) const { ldns_rr_list_deep_free(l); }
};
using RrList = std::unique_ptr<ldns_rr_list, RrListFree>;

std::string ownerText(const ldns_rr* rr) {
    // ldns_rdf2str returns a malloc'd string that the caller frees. The owner prints as absolute,
    // so "example.org." becomes "example.org".
    char* text = ldns_rdf2str(ldns_rr_owner(rr));
    std::string out = text ? text : "";
    std::free(text);
    if (!out.empty() && out.back() == '.')
        out.pop_back();
    return out;
}

std::string absolute(std::string name) {
    // Makes a name absolute for ldns: "host.example.org" becomes "host.example.org.", and a name
    // that already ends in a dot is kept.
    if (name.empty() || name.back() != '.')
        name += '.';
    return name;
}

Result<std::string> wireOf(const ldns_pkt* pkt) {
    std::uint8_t* wire = nullptr;
    std::size_t size = 0;
    // ldns_pkt2wire allocates the buffer, which is copied into the string and then freed.
    if (ldns_pkt2wire(&wire, pkt, &size) != LDNS_STATUS_OK || !wire)
        return fail("the update could not be built");
    std::string out(reinterpret_cast<const char*>(wire), size);
    std::free(wire);
    return out;
}

// Asks for the host's SOA with a random id. A zone's server puts that SOA in the answer section
// when the host is the zone's apex, and in the authority section for other names, so both sections
// are searched. The owner of the first SOA found is the zone.
Result<std::string> zoneOf(const Peer& peer, const std::string& host, const Deadline& deadline) {
    ldns_rdf* owner = ldns_dname_new_frm_str(absolute(host).c_str());
    if (!owner)
        return fail("'" + host + "' is not a DNS name");
    Pkt query(ldns_pkt_query_new(owner, LDNS_RR_TYPE_SOA, LDNS_RR_CLASS_IN, 0));
    if (!query)
        return fail("the zone question could not be built");
    ldns_pkt_set_random_id(query.get());
    auto wire = wireOf(query.get());
    if (!wire)
        return wire.error();
    auto got = exchange(peer, wire.value(), ldns_pkt_id(query.get()), deadline);
    if (!got)
        return got.error();
    ldns_pkt* raw = nullptr;
    if (ldns_wire2pkt(&raw, reinterpret_cast<const std::uint8_t*>(got.value().data()),
                      got.value().size()) != LDNS_STATUS_OK)
        return fail(peer.text + " sent an answer that cannot be read");
    Pkt answer(raw);
    for (ldns_rr_list* section : {ldns_pkt_answer(answer.get()), ldns_pkt_authority(answer.get())})
        for (std::size_t i = 0; section && i < ldns_rr_list_rr_count(section); ++i) {
            const ldns_rr* rr = ldns_rr_list_rr(section, i);
            if (ldns_rr_get_type(rr) == LDNS_RR_TYPE_SOA)
                return ownerText(rr);
        }
    // kNoZone lets dnsUpdate tell this answer, which names no zone, apart from a failure to get
    // any answer at all.
    return fail(peer.text + " named no zone for " + host + " (it is not the zone's server)",
                kNoZone);
}

} // namespace

Result<std::string> findZone(const std::string& server, int port, const std::string& host,
                             std::chrono::milliseconds bound, const std::atomic<bool>* cancel) {
    const Deadline deadline{Clock::now() + bound, cancel, bound};
    auto peer = resolve(server, port, deadline);
    if (!peer)
        return peer.error();
    return zoneOf(peer.value(), host, deadline);
}

Answer dnsUpdate(const Job& job, std::chrono::milliseconds bound, const std::atomic<bool>* cancel) {
    const Name& n = job.name;
    const Deadline deadline{Clock::now() + bound, cancel, bound};
    auto peer = resolve(n.server, n.port, deadline);
    if (!peer)
        return noAnswer(peer.error().text);
    std::string zone = n.zone;
    if (zone.empty()) {
        auto found = zoneOf(peer.value(), n.host, deadline);
        // A server that answered but named no zone gives Permanent; any other failure, such as a
        // timeout, is reported as no answer.
        if (!found && found.error().code == kNoZone)
            return {Verdict::Permanent, "no zone", found.error().text};
        if (!found)
            return noAnswer("finding the zone: " + found.error().text);
        zone = found.value();
    }

    // The update section: delete the name's set of this type, add the one record.
    const std::string type = recordType(job.family);
    const std::string owner = absolute(n.host);
    ldns_rr* add = nullptr;
    if (ldns_rr_new_frm_str(
            &add, (owner + " " + std::to_string(n.ttl) + " IN " + type + " " + job.address).c_str(),
            0, nullptr, nullptr) != LDNS_STATUS_OK) {
        ldns_rr_free(add);
        return {Verdict::Permanent, "bad record",
                job.address + " cannot stand in an " + type + " record"};
    }
    // A deletion of the whole set carries no data: class ANY, TTL 0, empty RDATA.
    ldns_rr* remove = ldns_rr_new();
    // Owner and type are taken from the parsed record, so both update entries name the same set.
    ldns_rr_set_owner(remove, ldns_rdf_clone(ldns_rr_owner(add)));
    ldns_rr_set_type(remove, ldns_rr_get_type(add));
    ldns_rr_set_class(remove, LDNS_RR_CLASS_ANY);
    ldns_rr_set_ttl(remove, 0);
    RrList updates(ldns_rr_list_new());
    // The deletion goes first: the server applies update records in order, so the old set is
    // cleared and then the one record is added, leaving exactly that record.
    ldns_rr_list_push_rr(updates.get(), remove);
    ldns_rr_list_push_rr(updates.get(), add);
    ldns_rdf* zoneName = ldns_dname_new_frm_str(absolute(zone).c_str());
    if (!zoneName)
        return {Verdict::Permanent, "bad zone", "'" + zone + "' is not a DNS name"};
    Pkt update(ldns_update_pkt_new(zoneName, LDNS_RR_CLASS_IN, nullptr, updates.get(), nullptr));
    if (!update)
        return {Verdict::Permanent, "bad update", "the update could not be built"};
    ldns_pkt_set_rd(update.get(), false);
    // The id is set before signing, because the TSIG record covers the message as it stands then.
    ldns_pkt_set_random_id(update.get());
    const std::string algorithm = absolute(n.algorithm);
    const std::string keyName = absolute(n.keyName);
    // 300 is the fudge: the number of seconds by which the server's clock may differ from the
    // signing time.
    if (ldns_pkt_tsig_sign(update.get(), keyName.c_str(), n.secret.c_str(), 300, algorithm.c_str(),
                           nullptr) != LDNS_STATUS_OK)
        return {Verdict::Permanent, "bad key",
                "the update could not be signed: check the key's algorithm and secret"};
    // Counted from zero, TSIG's fields are algorithm, time signed, fudge, MAC, original id, error
    // and other data. Field 3 is the request's MAC, which the answer's verification needs, and
    // field 5 below is the answer's TSIG error.
    const ldns_rr* ourTsig = ldns_pkt_tsig(update.get());
    const ldns_rdf* ourMac = ourTsig ? ldns_rr_rdf(ourTsig, 3) : nullptr;
    auto wire = wireOf(update.get());
    if (!wire || !ourMac)
        return {Verdict::Permanent, "bad update", "the update could not be built"};

    auto got = exchange(peer.value(), wire.value(), ldns_pkt_id(update.get()), deadline);
    if (!got)
        return noAnswer(got.error().text);
    ldns_pkt* raw = nullptr;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(got.value().data());
    if (ldns_wire2pkt(&raw, bytes, got.value().size()) != LDNS_STATUS_OK)
        return noAnswer(peer.value().text + " sent an answer that cannot be read");
    Pkt answer(raw);
    // With no TSIG in the answer, tsigError stays 0 and checked stays false, and readDnsAnswer
    // decides on the rcode with the answer unverified.
    int tsigError = 0;
    bool checked = false;
    if (const ldns_rr* theirs = ldns_pkt_tsig(answer.get())) {
        if (const ldns_rdf* e = ldns_rr_rdf(theirs, 5))
            tsigError = ldns_rdf2native_int16(e);
        // Verification runs over the raw bytes received, not over a re-encoding of the parsed
        // packet.
        checked = ldns_pkt_tsig_verify(answer.get(), bytes, got.value().size(), keyName.c_str(),
                                       n.secret.c_str(), ourMac);
    }
    return readDnsAnswer(static_cast<int>(ldns_pkt_get_rcode(answer.get())), tsigError, checked);
}

} // namespace vt::names
