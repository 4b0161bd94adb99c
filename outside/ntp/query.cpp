#include "outside/ntp/query.h"

#include "outside/ntp/key_exchange.h"
#include "outside/ntp/nts.h"
#include "outside/ntp/packet.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vt::ntp {
namespace {

using detail::Clock;

std::int64_t nowUnixNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// What a server said about itself with a kiss-o'-death, kept for the run.
struct Kiss {
    bool denied = false;
    std::string code;
    Clock::time_point notBefore{};
    std::chrono::seconds backoff{0};
};

// The keys and cookies of one NTS key exchange.
struct Session {
    std::unique_ptr<detail::KeyExchange> keys;
    std::deque<std::string> cookies; // under the memory's lock
};

struct Memory {
    std::mutex m;
    std::map<std::string, Kiss> kisses; // by NTP server address, or NTS key-exchange host
    std::map<std::string, std::shared_ptr<Session>> sessions; // by key-exchange server and CA file
};

// Never destroyed: a worker that outlived its caller's bound may still use it at exit.
Memory& memory() {
    static Memory* m = new Memory;
    return *m;
}

// The first back-off after a RATE kiss, and the longest.
constexpr std::chrono::seconds kFirstBackoff{64};
constexpr std::chrono::seconds kLongestBackoff{86400};

Status askable(const std::string& host) {
    auto& mem = memory();
    std::lock_guard lock(mem.m);
    const auto it = mem.kisses.find(host);
    if (it == mem.kisses.end())
        return okStatus();
    if (it->second.denied)
        return fail(host + " told this client to stop asking (kiss code " + it->second.code + ").");
    const auto left = it->second.notBefore - Clock::now();
    if (left > Clock::duration::zero())
        return fail(
            host + " asked this client to ask less often (kiss code RATE); next question in " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(left).count() + 1) +
            " s.");
    return okStatus();
}

// Obeys a kiss code; true when the query must stop.
bool obeyKiss(const std::string& host, const std::string& code) {
    auto& mem = memory();
    std::lock_guard lock(mem.m);
    Kiss& k = mem.kisses[host];
    k.code = code;
    if (code == "DENY" || code == "RSTR") {
        k.denied = true;
        return true;
    }
    if (code == "RATE") {
        k.backoff = std::min(kLongestBackoff, std::max(kFirstBackoff, k.backoff * 2));
        k.notBefore = Clock::now() + k.backoff;
        return true;
    }
    return false; // another code (INIT, STEP, ...): only this answer is unusable
}

// A UDP socket connected to the server: the kernel passes on only its datagrams.
class UdpSocket {
  public:
    ~UdpSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Status open(const detail::Address& a) {
        fd_ = ::socket(a.storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return fail(std::string("no socket: ") + std::strerror(errno), errno);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&a.storage), a.length) != 0)
            return fail(a.text + ": " + std::strerror(errno), errno);
        return okStatus();
    }
    Status send(const std::string& bytes) {
        if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(bytes.size()))
            return fail(std::string("the request could not be sent: ") + std::strerror(errno),
                        errno);
        return okStatus();
    }
    // One datagram of at most kMaxPacket bytes before deadline, with the time it arrived (the
    // kernel's receive time where it gives one). nullopt at the deadline; an error when the
    // server's host refused (no server there).
    Result<std::optional<std::pair<std::string, std::int64_t>>>
    receive(Clock::time_point deadline) {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0)
                return std::optional<std::pair<std::string, std::int64_t>>();
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                continue; // the deadline is tested above
            char buf[kMaxPacket + 1];
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) + 64];
            iovec iov{buf, sizeof buf};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
            std::int64_t at = nowUnixNs();
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    continue;
                return fail(std::strerror(errno), errno);
            }
            if ((msg.msg_flags & MSG_TRUNC) || static_cast<std::size_t>(n) > kMaxPacket)
                continue; // longer than any answer: not read
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec ts{};
                    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                    at = std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
                }
            return std::optional(std::make_pair(std::string(buf, static_cast<std::size_t>(n)), at));
        }
    }

  private:
    int fd_ = -1;
};

// What to do with an answer that parsed.
enum class Step {
    Keep,   // a usable answer: the sample is taken
    Ignore, // not an answer to this request (or not authenticated): keep waiting
    Refuse, // this request's answer, unusable: the sample is lost
    Stop,   // the server wants no more requests: the query ends
};

struct Exchange {
    // The request bytes for a transmit timestamp.
    std::function<Result<std::string>(Timestamp transmit)> request;
    // Judges an answer to the request with that transmit timestamp; sets why when not Keep.
    std::function<Step(std::string_view raw, const Packet& p, Timestamp transmit, std::string& why)>
        judge;
};

Timestamp randomTransmit() {
    const std::string r = detail::randomBytes(8);
    Timestamp t = 0;
    for (unsigned char c : r)
        t = t << 8 | c;
    return t == 0 ? 1 : t;
}

// Plain NTP's judgement: the SNTP checks and the kiss codes.
Step judgeHeader(const std::string& host, const Header& h, Timestamp transmit, std::string& why) {
    const Check c = checkAnswer(h, transmit);
    why = c.reason;
    switch (c.verdict) {
    case Verdict::Usable:
        return Step::Keep;
    case Verdict::NotOurs:
        return Step::Ignore;
    case Verdict::KissOfDeath:
        return obeyKiss(host, kissCode(h)) ? Step::Stop : Step::Refuse;
    default:
        return Step::Refuse;
    }
}

// Sends the requests, one after the other, and keeps the sample with the least delay.
Result<Measurement> sample(const std::string& host, const detail::Address& address,
                           const QueryOptions& o, const Exchange& x) {
    UdpSocket socket;
    if (auto s = socket.open(address); !s)
        return fail("The time server " + host + " cannot be asked: " + s.error().text);
    std::vector<Sample> samples;
    std::vector<std::pair<std::int64_t, int>> when; // T4 and stratum of each sample
    Measurement m;
    m.address = address.text;
    std::string lastWhy;
    int lost = 0;
    const int count = std::max(1, o.samples);
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(o.spacing);
        const Timestamp transmit = randomTransmit();
        auto bytes = x.request(transmit);
        if (!bytes) {
            lastWhy = bytes.error().text;
            break;
        }
        const std::int64_t t1 = nowUnixNs();
        if (auto s = socket.send(*bytes); !s) {
            lastWhy = s.error().text;
            continue;
        }
        ++m.asked;
        const auto deadline = Clock::now() + o.answer;
        bool stop = false, done = false;
        while (!done) {
            auto got = socket.receive(deadline);
            if (!got) {
                lastWhy = "the server's host refused (" + got.error().text + ")";
                break;
            }
            if (!*got) {
                ++lost;
                break;
            }
            const auto& [raw, t4] = **got;
            const auto p = parsePacket(raw);
            if (!p)
                continue;
            std::string why;
            switch (x.judge(raw, *p, transmit, why)) {
            case Step::Ignore:
                if (!why.empty())
                    lastWhy = why;
                continue;
            case Step::Stop:
                stop = true;
                [[fallthrough]];
            case Step::Refuse:
                ++m.answered;
                lastWhy = why;
                done = true;
                break;
            case Step::Keep: {
                ++m.answered;
                const Sample s = sampleOf(timestampFromUnixNs(t1), p->header.receive,
                                          p->header.transmit, timestampFromUnixNs(t4));
                if (s.delayNs < 0) {
                    lastWhy = "the answer's times do not fit together";
                } else {
                    samples.push_back(s);
                    when.emplace_back(t4, p->header.stratum);
                }
                done = true;
                break;
            }
            }
        }
        if (stop)
            break;
    }
    const auto best = leastDelay(samples);
    if (!best) {
        std::string why = lastWhy;
        if (why.empty() || (lost > 0 && m.answered == 0))
            why = "no answer in " + std::to_string(o.answer.count()) + " ms to " +
                  std::to_string(m.asked) + " request(s)" + (lastWhy.empty() ? "" : "; " + lastWhy);
        return fail("The time server " + host + " (" + address.text +
                    ") gave no usable time: " + why + ".");
    }
    m.offsetNs = samples[*best].offsetNs;
    m.delayNs = samples[*best].delayNs;
    m.atUnixNs = when[*best].first;
    m.stratum = when[*best].second;
    return m;
}

Result<detail::Address> firstAddress(const std::string& host, std::uint16_t port) {
    auto addresses = detail::resolve(host, port, SOCK_DGRAM);
    if (!addresses)
        return fail("The time server " + addresses.error().text);
    return addresses->front();
}

std::string sessionKey(const std::string& host, std::uint16_t port, const std::string& caFile) {
    return host + ":" + std::to_string(port) + "\n" + caFile;
}

// One round of authenticated samples on a session's keys and cookies.
Result<Measurement> ntsRound(const std::string& host, const std::shared_ptr<Session>& session,
                             const QueryOptions& o) {
    auto address = firstAddress(session->keys->ntpHost, session->keys->ntpPort);
    if (!address)
        return address.error();
    std::string uniqueId;
    Exchange x;
    x.request = [&](Timestamp transmit) -> Result<std::string> {
        std::string cookie;
        std::size_t left = 0;
        {
            std::lock_guard lock(memory().m);
            if (session->cookies.empty())
                return fail("no NTS cookie is left");
            cookie = std::move(session->cookies.front());
            session->cookies.pop_front();
            left = session->cookies.size();
        }
        uniqueId = detail::randomBytes(32);
        // Ask for as many new cookies as keep eight at hand (at least one: the sealed part is
        // never empty).
        const int placeholders =
            std::max(1, static_cast<int>(nts::kMaxCookies) - 1 - static_cast<int>(left));
        return nts::ntsRequest(transmit, uniqueId, cookie, placeholders, session->keys->c2s.view(),
                               detail::randomBytes(nts::kNonceLength));
    };
    x.judge = [&](std::string_view raw, const Packet& p, Timestamp transmit, std::string& why) {
        if (nts::isNak(p, uniqueId)) {
            why = "the server did not take the cookie (NTS NAK)";
            return Step::Stop;
        }
        auto cookies = nts::verifyAnswer(raw, p, uniqueId, session->keys->s2c.view());
        if (!cookies) {
            why = "an answer was refused: " + cookies.error().text;
            return Step::Ignore;
        }
        {
            std::lock_guard lock(memory().m);
            for (auto& c : *cookies)
                if (session->cookies.size() < nts::kMaxCookies)
                    session->cookies.push_back(std::move(c));
        }
        return judgeHeader(host, p.header, transmit, why);
    };
    auto m = sample(host, *address, o, x);
    if (m)
        m->authenticated = true;
    return m;
}

} // namespace

Result<Measurement> queryNtp(const std::string& host, std::uint16_t port, const QueryOptions& o) {
    auto address = firstAddress(host, port);
    if (!address)
        return address.error();
    // A kiss is the server's, not the name's: a pool name leads to many servers.
    const std::string server = address->text;
    if (auto s = askable(server); !s)
        return s.error();
    Exchange x;
    x.request = [](Timestamp transmit) -> Result<std::string> { return clientRequest(transmit); };
    x.judge = [&server](std::string_view, const Packet& p, Timestamp transmit, std::string& why) {
        return judgeHeader(server, p.header, transmit, why);
    };
    return sample(host, *address, o, x);
}

Result<Measurement> queryNts(const std::string& host, std::uint16_t kePort, const QueryOptions& o) {
    if (auto s = askable(host); !s)
        return s.error();
    const std::string key = sessionKey(host, kePort, o.caFile);
    std::shared_ptr<Session> session;
    {
        auto& mem = memory();
        std::lock_guard lock(mem.m);
        const auto it = mem.sessions.find(key);
        if (it != mem.sessions.end() && !it->second->cookies.empty())
            session = it->second;
    }
    bool exchanged = false;
    for (int round = 0; round < 2; ++round) {
        if (!session) {
            auto ke = detail::keyExchange(host, kePort, o.caFile, Clock::now() + o.keyExchange);
            if (!ke)
                return ke.error();
            session = std::make_shared<Session>();
            session->keys = std::move(*ke);
            for (auto& c : session->keys->cookies)
                session->cookies.push_back(std::move(c));
            session->keys->cookies.clear();
            exchanged = true;
            std::lock_guard lock(memory().m);
            memory().sessions[key] = session;
        }
        auto m = ntsRound(host, session, o);
        if (m) {
            m->keyExchanged = exchanged;
            return m;
        }
        // Kept cookies that bring no authenticated answer may be stale (the server changed its
        // keys): they are dropped, and one new key exchange is tried.
        {
            std::lock_guard lock(memory().m);
            if (memory().sessions[key] == session)
                memory().sessions.erase(key);
        }
        if (exchanged || !askable(host))
            return m.error();
        session.reset();
    }
    return fail("The NTS query of " + host + " failed.");
}

std::chrono::milliseconds queryBound(const QueryOptions& o, bool nts) {
    const int count = std::max(1, o.samples);
    const auto round = o.resolve + o.answer * count + o.spacing * (count - 1);
    const auto total = nts ? 2 * (round + o.keyExchange) : round;
    return std::chrono::duration_cast<std::chrono::milliseconds>(total) +
           std::chrono::milliseconds(1000);
}

void forgetServers() {
    auto& mem = memory();
    std::lock_guard lock(mem.m);
    mem.kisses.clear();
    mem.sessions.clear();
}

} // namespace vt::ntp
