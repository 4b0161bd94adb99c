/*
 * Delivers socket readiness and lookup completion to the control as posted Qt events. AsyncSelect
 * keeps one epoll descriptor watched by a QSocketNotifier: onReady drains it, and check turns each
 * readiness report into connect, accept, read or close notifications allowed by the registration's
 * mask. post queues a SocketMessage that carries the registration's ticket, so a receiver can ask
 * live whether that registration was dropped since. Resolver runs each lookup on a detached thread
 * that shares a mutex-guarded Job with it; the thread posts completion, and the control then
 * collects the entry with take, while cancel clears the target so nothing is posted.
 */
#include "keltcp/notifier.h"

#include "keltcp/rules.h"
#include "outside/com/com.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <mutex>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vt::keltcp {

SocketMessage::SocketMessage(Source s, std::uint64_t t, int m, std::uintptr_t w, std::uint32_t l)
    : QEvent(eventType()), source(s), ticket(t), message(m), wParam(w), lParam(l) {}

QEvent::Type SocketMessage::eventType() {
    // Registered once on first use; every SocketMessage, socket or lookup, carries this same type.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

HandlerObject::HandlerObject(const QString& name, QObject* parent) : QObject(parent) {
    setObjectName(name);
}

// Other events go to QObject; socket messages are consumed even when no onMessage is set.
bool HandlerObject::event(QEvent* e) {
    if (e->type() != SocketMessage::eventType())
        return QObject::event(e);
    if (onMessage)
        onMessage(*static_cast<SocketMessage*>(e));
    return true;
}

AsyncSelect::AsyncSelect(QObject* parent) : QObject(parent) {
    // On failure epoll_ stays -1, so ready() is false and select answers 10055.
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ >= 0) {
        notifier_ = new QSocketNotifier(epoll_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { onReady(); });
    }
}

AsyncSelect::~AsyncSelect() {
    if (epoll_ >= 0)
        ::close(epoll_);
}

int AsyncSelect::select(int fd, QObject* target, int message, int mask) {
    if (epoll_ < 0)
        return 10055;
    if (fd < 0)
        return 10038;
    // Re-selecting a known fd keeps its ticket, so notifications already queued for it stay live;
    // a new fd gets the next ticket, and operator[] inserts it.
    auto it = regs_.find(fd);
    const bool known = it != regs_.end();
    Registration& r = regs_[fd];
    if (!known)
        r.ticket = nextTicket_++;
    r.target = target;
    r.message = message;
    r.mask = mask;
    // Each select re-arms or disarms connect detection, while closeSent keeps its value on a
    // re-select.
    r.connectArmed = (mask & NetConnect) != 0;
    // Edge-triggered: a notification for every new arrival, as the control expects; adding or
    // modifying reports what is already waiting.
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.fd = fd;
    // If epoll refuses, the registration is dropped, so live turns false for its ticket.
    if (epoll_ctl(epoll_, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) != 0) {
        const int err = wsaFromErrno(errno);
        regs_.erase(fd);
        return err;
    }
    return 0;
}

void AsyncSelect::forget(int fd) {
    // The epoll entry is removed only when a registration existed.
    if (regs_.erase(fd) && epoll_ >= 0)
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

// A linear scan, so the cost grows with the number of registered sockets.
bool AsyncSelect::live(std::uint64_t ticket) const {
    for (const auto& [fd, r] : regs_)
        if (r.ticket == ticket)
            return true;
    return false;
}

void AsyncSelect::reenable(int fd) {
    // With edge-triggered epoll, data left after a read raises no new edge; a zero-timeout poll
    // checks for it and feeds check again.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && p.revents)
        check(fd, EPOLLIN);
}

void AsyncSelect::onReady() {
    epoll_event events[32];
    for (;;) {
        // Zero timeout keeps this non-blocking; a full batch of 32 means more may be queued, so it
        // loops.
        const int n = epoll_wait(epoll_, events, 32, 0);
        if (n <= 0)
            return;
        for (int i = 0; i < n; ++i)
            check(events[i].data.fd, events[i].events);
        if (n < 32)
            return;
    }
}

void AsyncSelect::post(const Registration& r, int fd, int event, int error) {
    if (!r.target)
        return;
    // Error in the high word, event in the low, e.g. error 5 with NetClose (32) gives 0x00050020.
    const auto lParam = (static_cast<std::uint32_t>(error & 0xFFFF) << 16) |
                        static_cast<std::uint32_t>(event & 0xFFFF);
    // The posted event is owned by Qt once queued; a destroyed target leaves the QPointer null,
    // and then nothing is posted.
    QCoreApplication::postEvent(r.target,
                                new SocketMessage(SocketMessage::Socket, r.ticket, r.message,
                                                  static_cast<std::uintptr_t>(fd), lParam));
}

void AsyncSelect::check(int fd, std::uint32_t ready) {
    auto it = regs_.find(fd);
    if (it == regs_.end())
        return;
    Registration& r = it->second;
    // Connect completes either with a non-zero SO_ERROR, posted as a failure, or once getpeername
    // succeeds; otherwise the registration stays armed for a later report.
    if (r.connectArmed && (ready & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        sockaddr_storage peer{};
        socklen_t plen = sizeof peer;
        // Readiness of a socket whose connect is still under way (or not yet issued) is not a
        // completion.
        if (err != 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) == 0) {
            r.connectArmed = false;
            post(r, fd, NetConnect, wsaFromErrno(err));
        }
    }
    // Any read readiness on a socket registered for accepts is reported as an accept.
    if ((r.mask & NetAccept) && (ready & EPOLLIN))
        post(r, fd, NetAccept, 0);
    if (!(r.mask & (NetRead | NetClose)) || !(ready & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
        return;
    int type = 0;
    socklen_t tlen = sizeof type;
    getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tlen);
    // Datagram sockets report each readable edge as a read and never report a close.
    if (type == SOCK_DGRAM) {
        if (r.mask & NetRead)
            post(r, fd, NetRead, 0);
        return;
    }
    int waiting = 0;
    // Bytes still waiting take priority: the close check waits until the stream is drained.
    if (ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) {
        if (r.mask & NetRead)
            post(r, fd, NetRead, 0);
        return;
    }
    // A close is posted at most once per registration.
    if (r.closeSent || !(r.mask & NetClose))
        return;
    char c;
    // Peeking one byte tells an orderly close (0) from a hard error (posted with its number); a
    // byte that arrived after the FIONREAD check is reported as a read.
    const ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) {
        r.closeSent = true;
        post(r, fd, NetClose, 0);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        r.closeSent = true;
        post(r, fd, NetClose, wsaFromErrno(errno));
    } else if (n > 0 && (r.mask & NetRead)) {
        post(r, fd, NetRead, 0);
    }
}

// A lookup shared between the control and its resolver thread.
struct Resolver::Job {
    std::mutex mutex;
    // The target is cleared under the mutex by cancel or the destructor, so the thread then posts
    // nothing.
    QObject* target = nullptr; // cleared when cancelled
    int message = 0;
    std::uint32_t handle = 0;
    bool done = false;
    std::optional<HostEntry> entry;
};

// Threads are not waited for; each one keeps its Job alive through its own shared_ptr.
Resolver::~Resolver() {
    for (auto& [h, job] : jobs_) {
        std::lock_guard g(job->mutex);
        job->target = nullptr;
    }
}

std::uint32_t Resolver::byName(const std::string& name, QObject* target, int message) {
    return start([name](int* err) { return lookupByName(name, err); }, target, message);
}

std::uint32_t Resolver::byAddress(std::uint32_t address, QObject* target, int message) {
    return start([address](int* err) { return lookupByAddress(address, err); }, target, message);
}

std::uint32_t Resolver::start(std::function<std::optional<HostEntry>(int*)> work, QObject* target,
                              int message) {
    auto job = std::make_shared<Job>();
    // On wrap-around 0 is skipped, so a handle is never 0.
    if (++next_ == 0)
        ++next_;
    job->handle = next_;
    job->target = target;
    job->message = message;
    try {
        // The library stays loaded while a resolver thread runs.
        com::module::lock(true);
        std::thread([job, work = std::move(work)] {
            int err = 0;
            auto entry = work(&err);
            {
                // Posting happens under the same mutex that cancel takes, so a lookup cancelled
                // before it finishes never posts.
                std::lock_guard g(job->mutex);
                job->entry = std::move(entry);
                job->done = true;
                if (job->target) {
                    // The low word stays 0, and the handle serves as both ticket and wParam.
                    const auto lParam = static_cast<std::uint32_t>(err & 0xFFFF) << 16;
                    QCoreApplication::postEvent(
                        job->target, new SocketMessage(SocketMessage::Lookup, job->handle,
                                                       job->message, job->handle, lParam));
                }
            }
            com::module::lock(false);
        }).detach();
    } catch (...) {
        com::module::lock(false);
        return 0;
    }
    jobs_[job->handle] = job;
    return job->handle;
}

void Resolver::cancel(std::uint32_t handle) {
    auto it = jobs_.find(handle);
    if (it == jobs_.end())
        return;
    {
        std::lock_guard g(it->second->mutex);
        it->second->target = nullptr;
    }
    jobs_.erase(it);
}

bool Resolver::take(std::uint32_t handle, std::optional<HostEntry>* entry) {
    // An unknown or cancelled handle gives false.
    auto it = jobs_.find(handle);
    if (it == jobs_.end())
        return false;
    std::shared_ptr<Job> job = it->second;
    {
        std::lock_guard g(job->mutex);
        // While the lookup is still running, the job stays in the map so a later take can succeed;
        // after a successful take it is erased, and a second take gives false.
        if (!job->done)
            return false;
        if (entry)
            *entry = job->entry;
    }
    jobs_.erase(it);
    return true;
}

} // namespace vt::keltcp
