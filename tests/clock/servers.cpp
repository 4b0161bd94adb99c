/*
 * Starts the test time servers and helpers: chronyd configured from a generated file and run as a
 * child process, a UDP server whose own thread answers each datagram through a handler, an NTP
 * responder built on that server from an Answer, and a relay that forwards each request to a
 * target and lets a callback shape the reply. Free helpers build IPv4 endpoints, spawn scripts
 * with their output discarded, and probe whether an NTP server answers. Relay declares target_ and
 * alter_ before server_, so both exist before the server thread can call the handler, and both
 * outlive the thread's join.
 */
#include "tests/clock/servers.h"

#include "outside/ntp/packet.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared so posix_spawn can hand the test's own environment to the child.
extern char** environ;

namespace vt::testclock {
namespace {

using namespace std::chrono;

// Port is narrowed to 16 bits and stored in network byte order.
sockaddr_in endpoint(const std::string& addr, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
    return sa;
}

// Runs argv[0], which must be a path because posix_spawn does not search PATH, and waits for it.
// Returns its exit status, or -1 when it could not be started or did not exit normally, for
// example when killed by a signal. Its stdout goes to /dev/null and stderr is inherited.
int run(const std::vector<std::string>& argv) {
    // The pointers point into argv's strings, which outlive the spawn; the const_cast only fits
    // posix_spawn's char* const[] parameter.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // exec-style argument vectors must end with a null pointer.
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// VT_PEERS_DIR when set, else a path relative to the working directory.
std::string peersDir() {
    const char* d = std::getenv("VT_PEERS_DIR");
    return d ? d : "tests/peers";
}

// Wall-clock nanoseconds since the Unix epoch; for example 1 s and 5 ns give 1000000005.
std::int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Whether an NTP server on addr:123 answers a request within bound.
bool answersNtp(const std::string& addr, milliseconds bound) {
    // The deadline uses the steady clock, so wall-clock steps cannot lengthen or cut the probe.
    const auto deadline = steady_clock::now() + bound;
    while (steady_clock::now() < deadline) {
        // A fresh socket on each attempt, so a late reply to an earlier, already closed socket is
        // dropped.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in sa = endpoint(addr, 123);
        // The reply is never parsed; only whether a datagram arrives matters, so any fixed
        // transmit tag will do.
        const std::string request = ntp::clientRequest(0x0123456789abcdefull);
        ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&sa),
                 sizeof sa);
        pollfd p{fd, POLLIN, 0};
        // Each attempt waits 200 ms and then pauses 100 ms, so a 10000 ms bound allows about 33
        // attempts.
        const bool answered = ::poll(&p, 1, 200) == 1;
        ::close(fd);
        if (answered)
            return true;
        std::this_thread::sleep_for(milliseconds(100));
    }
    return false;
}

} // namespace

// Runs tls-ca.sh with dir followed by the names. Only on exit status 0 is dir + "/ca.pem"
// returned; otherwise the result is empty.
std::string makeCa(const std::string& dir, const std::vector<std::string>& names) {
    std::vector<std::string> argv = {"/bin/sh", peersDir() + "/tls-ca.sh", dir};
    argv.insert(argv.end(), names.begin(), names.end());
    return run(argv) == 0 ? dir + "/ca.pem" : std::string();
}

Chrony::Chrony(const std::string& addr, const std::string& ntsName,
               const std::string& ntsNtpServer) {
    // Every file chronyd writes lives in the temporary directory. "local stratum 1" serves the
    // machine's own clock without an upstream, "allow" accepts any client, and cmdport 0 with
    // bindcmdaddress / turns off both command channels.
    std::string conf = "bindaddress " + addr +
                       "\n"
                       "port 123\n"
                       "local stratum 1\n"
                       "allow\n"
                       "driftfile " +
                       dir_.file("drift") +
                       "\n"
                       "pidfile " +
                       dir_.file("chronyd.pid") +
                       "\n"
                       "cmdport 0\n"
                       "bindcmdaddress /\n"
                       "logdir " +
                       dir_.path() + "\n";
    // If the certificate cannot be made, the constructor returns before any config is written or
    // chronyd is started, so ready_ stays false.
    if (!ntsName.empty()) {
        if (makeCa(dir_.file("ca"), {ntsName}).empty())
            return;
        // The key and certificate come from the CA script run just above, under dir/ca.
        conf += "ntsserverkey " + dir_.file("ca/server.key") + "\n" + "ntsservercert " +
                dir_.file("ca/server.pem") + "\n" + "ntsport 4460\n" + "ntsdumpdir " + dir_.path() +
                "\n";
        // Otherwise the key exchange names no separate NTP server.
        if (!ntsNtpServer.empty())
            conf += "ntsntpserver " + ntsNtpServer + "\n";
    }
    // The file is written before the child starts because chronyd reads it at startup.
    peers::writeFile(dir_.file("chrony.conf"), conf);
    // -x: never touch the clock; -d: in the foreground; -u root: the key in a private folder
    // stays readable.
    child_ = peers::Child(
        {"/usr/sbin/chronyd", "-u", "root", "-x", "-d", "-f", dir_.file("chrony.conf")},
        dir_.file("chronyd.log"));
    // Ready only when NTP answers within 10 s and, with NTS, peers::waitForPort reports the
    // key-exchange port 4460.
    ready_ = answersNtp(addr, milliseconds(10000)) &&
             (ntsName.empty() || peers::waitForPort(addr, 4460));
}

// handler_ is set before the thread starts, because the thread calls it.
UdpServer::UdpServer(const std::string& addr, int port, Handler handler)
    : handler_(std::move(handler)) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in sa = endpoint(addr, port);
    // On a socket or bind failure fd_ stays -1 and no thread starts, so ready() is false and the
    // destructor has nothing to join or close.
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    fd_ = fd;
    // The thread uses this, so the destructor joins it before any member is destroyed.
    thread_ = std::thread([this] {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms timeout bounds how long the destructor waits after setting stop_.
            if (::poll(&p, 1, 50) != 1)
                continue;
            // Longer datagrams are cut to 4096 bytes.
            char buf[4096];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            // Errors and empty datagrams are neither counted nor answered.
            if (n <= 0)
                continue;
            // Counts each received datagram, including those the handler leaves unanswered.
            ++requests_;
            // Each returned string goes back to the sender as its own datagram, in order; an empty
            // vector sends nothing.
            for (const std::string& out : handler_(std::string(buf, static_cast<std::size_t>(n))))
                ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from),
                         fromLength);
        }
    });
}

// stop_ comes first so the loop ends within one poll timeout, and the join comes before close so
// the thread never polls a closed descriptor.
UdpServer::~UdpServer() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        ::close(fd_);
}

// Empty for a silent Answer, an unparsable packet, or any mode other than client.
std::string answerTo(const std::string& request, const Answer& a) {
    const auto p = ntp::parsePacket(request);
    if (a.silent || !p || p->header.mode != ntp::kModeClient)
        return {};
    ntp::Header h;
    h.leap = a.leap;
    h.version = 4;
    h.mode = ntp::kModeServer;
    h.stratum = a.stratum;
    h.poll = p->header.poll;
    h.precision = -20;
    h.rootDispersion = 0x100;
    // Packs the four kiss characters big-endian, the first in the top byte: "ABCD" gives
    // 0x41424344. Any other case gets the fixed reference id.
    if (a.stratum == 0 && a.kiss.size() == 4)
        h.referenceId = std::uint32_t(static_cast<unsigned char>(a.kiss[0])) << 24 |
                        std::uint32_t(static_cast<unsigned char>(a.kiss[1])) << 16 |
                        std::uint32_t(static_cast<unsigned char>(a.kiss[2])) << 8 |
                        std::uint32_t(static_cast<unsigned char>(a.kiss[3]));
    else
        h.referenceId = 0x7f7f0101;
    // The responder's clock is the true clock plus shiftNs; the reference time is set one second
    // before receive.
    const std::int64_t now = nowNs() + a.shiftNs;
    h.reference = ntp::timestampFromUnixNs(now - 1000000000);
    // Echoing the client's transmit time lets the client match the reply to its request.
    h.origin = p->header.transmit;
    h.receive = ntp::timestampFromUnixNs(now);
    // The clock is read again, so transmit is at or after receive.
    h.transmit = ntp::timestampFromUnixNs(nowNs() + a.shiftNs);
    return ntp::encodeHeader(h);
}

// answer is captured by value, so each responder keeps its own copy.
Responder::Responder(const std::string& addr, Answer answer)
    : UdpServer(addr, 123, [answer](const std::string& request) {
          std::string out = answerTo(request, answer);
          return out.empty() ? std::vector<std::string>() : std::vector<std::string>{out};
      }) {}

// Requests are handled one at a time on the server's thread, and each waits up to one second for
// the target.
Relay::Relay(const std::string& addr, const std::string& target, Alter alter)
    : target_(target), alter_(std::move(alter)),
      server_(addr, 123, [this](const std::string& request) {
          // Forward the request from a socket of its own and wait for the server's answer.
          const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
          // A new socket per request pairs each reply with its request; the target port is always
          // 123.
          const sockaddr_in sa = endpoint(target_, 123);
          ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&sa),
                   sizeof sa);
          std::string answer;
          pollfd p{fd, POLLIN, 0};
          // If no reply comes within 1 s, answer stays empty and alter is still called, so it can
          // forge one.
          if (::poll(&p, 1, 1000) == 1) {
              char buf[4096];
              const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
              if (n > 0)
                  answer.assign(buf, static_cast<std::size_t>(n));
          }
          ::close(fd);
          // Whatever alter returns is exactly what the client receives.
          return alter_(request, answer);
      }) {}

} // namespace vt::testclock
