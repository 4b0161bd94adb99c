#include "publish/address/event_listener.h"

#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace vt::address {
namespace {

using Clock = std::chrono::steady_clock;

// Deadline of each accepted connection, counted from accept. The single-shot timer armed there
// drops the connection if it is still held when the timer runs.
constexpr std::chrono::milliseconds kConnectionBound{2000};
// While four connections are held, any further one is closed at accept without a reply.
constexpr std::size_t kMaxConnections = 4;
// Datagrams read at one wake-up at most, so a flood cannot hold the window.
constexpr int kDatagramsPerWake = 32;

// Peer address as dotted text. It is compared with from_ and gateway_ as plain strings, so those
// must be given in the form inet_ntop writes.
std::string addressText(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

const char* reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 405:
        return "Method Not Allowed";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Content Too Large";
    default:
        return "Bad Request";
    }
}

} // namespace

// Owned by connections_. fd and notifier are released only in drop, bytes holds everything read so
// far, and end is the deadline the accept timer checks.
struct EventListener::Connection {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    std::string bytes;
    Clock::time_point end;
};

EventListener::EventListener(OnNotify onNotify, OnAnnouncement onAnnouncement)
    : onNotify_(std::move(onNotify)), onAnnouncement_(std::move(onAnnouncement)) {}

EventListener::~EventListener() {
    stopEvents();
    stopAnnouncements();
}

// Any earlier listener and its connections go first. local must be an IPv4 literal. sin_port stays
// 0 so the kernel picks the port, which getsockname then reads back into a.
bool EventListener::listenForEvents(const std::string& local, const std::string& from) {
    stopEvents();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (inet_pton(AF_INET, local.c_str(), &a.sin_addr) != 1)
        return false;
    tcp_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    socklen_t len = sizeof a;
    if (tcp_ < 0 || ::bind(tcp_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(tcp_, 8) != 0 || ::getsockname(tcp_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        // Undoes a partly made socket and leaves port_ at 0, which port() reports as not
        // listening.
        stopEvents();
        return false;
    }
    port_ = ntohs(a.sin_port);
    from_ = from;
    tcpNotifier_ = std::make_unique<QSocketNotifier>(tcp_, QSocketNotifier::Read);
    connect(tcpNotifier_.get(), &QSocketNotifier::activated, this, [this] { accept(); });
    return true;
}

// Each drop removes the front entry, so the loop ends with the list empty. Connections are closed
// before the listening socket.
void EventListener::stopEvents() {
    while (!connections_.empty())
        drop(*connections_.front());
    tcpNotifier_.reset();
    if (tcp_ >= 0)
        ::close(tcp_);
    tcp_ = -1;
    port_ = 0;
}

void EventListener::accept() {
    // At most 8 accepts per wake-up. accept4 fails once the queue is empty, which ends the loop
    // early. Rejected connections count toward the 8 as well.
    for (int i = 0; i < 8; ++i) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd =
            ::accept4(tcp_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // Only the gateway calls back, and only a few requests at a time are read.
        if (addressText(peer) != from_ || connections_.size() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->end = Clock::now() + kConnectionBound;
        c->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        // raw is valid only while connections_ holds its unique_ptr. The timer below first
        // searches the list for it, because by then the connection may already be dropped and
        // freed.
        Connection* raw = c.get();
        connect(c->notifier.get(), &QSocketNotifier::activated, this,
                [this, raw] { readFrom(*raw); });
        connections_.push_back(std::move(c));
        // A connection that has not said everything within its bound is closed unanswered.
        QTimer::singleShot(kConnectionBound, this, [this, raw] {
            for (auto& each : connections_)
                if (each.get() == raw && Clock::now() >= raw->end) {
                    drop(*raw);
                    return;
                }
        });
    }
}

// Reads until the socket would block or until one byte past kEventLimit has arrived. room is
// kEventLimit + 1 minus what is held, so with bytes.size() equal to the limit it is 1. Because the
// loop breaks as soon as the size passes the limit, room is at least 1 at every recv.
void EventListener::readFrom(Connection& c) {
    char buf[4096];
    for (;;) {
        const std::size_t room = sources::kEventLimit + 1 - c.bytes.size();
        const ssize_t n = ::recv(c.fd, buf, std::min(sizeof buf, room), 0);
        if (n > 0) {
            c.bytes.append(buf, static_cast<std::size_t>(n));
            if (c.bytes.size() > sources::kEventLimit)
                break;
            continue;
        }
        // Zero means the peer closed, and any error other than would-block counts too. Either way
        // the connection goes without a reply.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            drop(c); // closed before a whole request
            return;
        }
        break;
    }
    // Each wake-up parses all the bytes held so far. An Incomplete request within the limit waits
    // for the next readable signal, bounded by the deadline timer.
    const sources::EventRequest r = sources::parseEventRequest(c.bytes);
    if (r.state == sources::EventRequest::State::Incomplete &&
        c.bytes.size() <= sources::kEventLimit)
        return;
    // A complete request starts at 200 and then takes onNotify_'s answer. Any other result uses
    // the parser's status, or 413 when that status is 0.
    int status = r.state == sources::EventRequest::State::Complete ? 200
                 : r.status                                        ? r.status
                                                                   : 413;
    if (r.state == sources::EventRequest::State::Complete && onNotify_)
        status = onNotify_(r);
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) +
                               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // A few bytes into an empty socket buffer: sent at once, or the device does not hear them.
    (void)::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    drop(c);
}

// Disables the notifier, hands it to deleteLater, closes the descriptor and then erases the list
// entry, which destroys c. Every caller returns right after calling this.
void EventListener::drop(Connection& c) {
    if (c.notifier) {
        c.notifier->setEnabled(false);
        c.notifier.release()->deleteLater(); // may be the notifier whose signal runs now
    }
    if (c.fd >= 0)
        ::close(c.fd);
    connections_.remove_if(
        [&c](const std::unique_ptr<Connection>& each) { return each.get() == &c; });
}

bool EventListener::listenForAnnouncements(const std::string& local, const std::string& gateway) {
    stopAnnouncements();
    in_addr interfaceAddress{}, group{};
    if (inet_pton(AF_INET, local.c_str(), &interfaceAddress) != 1 ||
        inet_pton(AF_INET, "224.0.0.1", &group) != 1)
        return false;
    udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5350);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ip_mreq join{group, interfaceAddress};
    if (udp_ < 0 || setsockopt(udp_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        setsockopt(udp_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
        ::bind(udp_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        setsockopt(udp_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
        stopAnnouncements();
        return false;
    }
    gateway_ = gateway;
    udpNotifier_ = std::make_unique<QSocketNotifier>(udp_, QSocketNotifier::Read);
    connect(udpNotifier_.get(), &QSocketNotifier::activated, this, [this] { readAnnouncements(); });
    return true;
}

void EventListener::stopAnnouncements() {
    udpNotifier_.reset();
    if (udp_ >= 0)
        ::close(udp_);
    udp_ = -1;
}

void EventListener::readAnnouncements() {
    // udp_ is rechecked on each pass, so a callback that stops announcements ends the loop.
    for (int i = 0; i < kDatagramsPerWake && udp_ >= 0; ++i) {
        // recvfrom cuts longer datagrams to 64 bytes, and the rest of such a datagram is lost.
        char buf[64];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            ::recvfrom(udp_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            return;
        // RFC 6886: announcements come from the gateway's NAT-PMP port.
        if (addressText(from) != gateway_ || ntohs(from.sin_port) != 5351)
            continue;
        if (auto a = sources::parseAnnouncement(std::string_view(buf, static_cast<std::size_t>(n))))
            if (onAnnouncement_)
                onAnnouncement_(*a);
    }
}

} // namespace vt::address
