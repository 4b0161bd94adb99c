/*
 * Implements hosted::Socket as an IPv4 TCP stream whose calls block for the caller while every
 * system wait has a bound. setHostName resolves the address and connect opens a non-blocking
 * socket. write and read first do what can be done at once under the connection's lock, and hand
 * only a real wait to a worker run through runWithEvents. The connection lives in a shared Conn,
 * so a worker still running after a time-out keeps the descriptor open. Replacing conn_ is how the
 * socket lets a connection go, and the descriptor closes when the last holder releases it.
 */
#include "outside/socket/socket.h"

#include "outside/socket/event_wait.h"
#include "outside/socket/resolver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace vt::net {
namespace {

using namespace std::chrono;

// The connection, shared with the worker thread that waits on it: a worker left behind after
// a time-out still finds it alive.
struct Conn {
    // Held by whichever call is using fd. The calling thread's paths only try_lock it, so a worker
    // that is still waiting keeps them off the stream.
    std::mutex m;
    int fd = -1;
    // The descriptor is closed only here, so fd stays valid for as long as any shared_ptr to this
    // Conn is held.
    ~Conn() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Waits until fd is ready for events or the bound passes; the poll result.
int waitFor(int fd, short events, milliseconds bound) {
    pollfd p{fd, events, 0};
    // The deadline is fixed once, so a retry after EINTR waits only for what is left of bound, not
    // for bound again.
    const auto deadline = steady_clock::now() + bound;
    for (;;) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        // A deadline already past polls with 0, which checks once without waiting.
        const int rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (rc < 0 && errno == EINTR)
            continue;
        // Gives -1 on error, 0 on time-out, and otherwise the revents bits, which may hold POLLERR
        // or POLLHUP instead of the events asked for.
        return rc < 0 ? -1 : (rc == 0 ? 0 : p.revents);
    }
}

// The outcome of a connect that has been answered.
int socketError(int fd) {
    int soErr = 0;
    socklen_t len = sizeof soErr;
    // SO_ERROR holds the pending result of the non-blocking connect, 0 on success; if getsockopt
    // itself fails, its errno is returned instead.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0)
        return errno;
    return soErr;
}

class TcpSocket final : public hosted::Socket {
  public:
    // Starts with an empty Conn so that conn_ is never null, since isEof and read dereference it.
    explicit TcpSocket(SocketTimeouts t) : t_(t), conn_(std::make_shared<Conn>()) {}
    ~TcpSocket() override { disconnect(); }

    void configure(int, bool, bool, int bufferSize, int, int) override {
        // Always a blocking TCP stream of the Internet family; only the buffer size matters.
        if (bufferSize > 0)
            bufferSize_ = bufferSize;
    }
    void setRemotePort(int port) override { port_ = port; }

    Status setHostName(const std::string& host) override {
        // A failed look-up also clears haveAddress_, so connect refuses until a host resolves;
        // host_ keeps the last name that did resolve, for messages.
        auto a = resolveIPv4(host, t_.resolve);
        if (!a) {
            haveAddress_ = false;
            return a.error();
        }
        address_ = a.value();
        haveAddress_ = true;
        host_ = host;
        return okStatus();
    }

    Status connect() override {
        if (!haveAddress_)
            return fail("No usable remote host was set.");
        // Port 0 and any value above 65535 cannot be put in sin_port's 16 bits.
        if (port_ <= 0 || port_ > 65535)
            return fail("The remote port " + std::to_string(port_) + " cannot be used.");
        disconnect();
        // disconnect already installs a fresh Conn; this second one gives the attempt its own,
        // which no worker from an earlier call shares.
        conn_ = std::make_shared<Conn>();
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<std::uint16_t>(port_));
        // address_ is already in network byte order as resolveIPv4 gives it, so no htonl is
        // applied.
        sa.sin_addr.s_addr = address_;
        auto conn = conn_;
        // The outcome starts as ETIMEDOUT and is shared with the worker, so a worker that never
        // writes it reads as a time-out.
        auto err = std::make_shared<std::atomic<int>>(ETIMEDOUT);
        const auto bound = t_.connect;
        bool finished = true;
        // Making the socket and starting the connect never wait; an answer that is not there
        // at once is waited for on a worker.
        conn->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (conn->fd < 0) {
            *err = errno;
        } else if (::connect(conn->fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
            *err = 0;
        } else if (errno != EINPROGRESS) {
            *err = errno;
        } else if (waitFor(conn->fd, POLLOUT, milliseconds(0)) > 0) {
            *err = socketError(conn->fd);
        } else {
            // The worker holds conn->m for its whole wait and is given bound; runWithEvents is
            // given a second more, and a false result is treated as the worker not having
            // finished.
            finished = runWithEvents(
                [conn, err, bound] {
                    std::lock_guard lock(conn->m);
                    *err =
                        waitFor(conn->fd, POLLOUT, bound) > 0 ? socketError(conn->fd) : ETIMEDOUT;
                },
                bound + milliseconds(1000));
        }
        if (!finished || *err != 0) {
            // An unfinished worker may still change err, so ETIMEDOUT is reported instead of
            // reading it.
            const int code = finished ? err->load() : ETIMEDOUT;
            // The half-open Conn is dropped; a worker still waiting keeps its own reference, so
            // the descriptor closes only after that worker returns.
            conn_ = std::make_shared<Conn>();
            return fail("Could not connect to " + host_ + " port " + std::to_string(port_) + ": " +
                            std::strerror(code) + ".",
                        code);
        }
        connected_ = true;
        eof_ = false;
        // Each new connection may announce its end once again.
        announced_ = false;
        return okStatus();
    }

    bool isConnected() const override { return connected_; }

    // Sends up to length bytes of text, never more than text holds. Returns the count handed to
    // the system or -1, and -1 also marks the socket not connected.
    int write(const std::string& text, int length) override {
        if (!connected_ || length < 0)
            return -1;
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), text.size());
        auto conn = conn_;
        auto sent = std::make_shared<std::atomic<long>>(0);
        auto failed = std::make_shared<std::atomic<bool>>(false);
        std::string data = text.substr(0, n);
        // What the system takes at once is sent here; only a wait for room goes to a worker.
        if (std::unique_lock lock(conn->m, std::try_to_lock); lock.owns_lock() && conn->fd >= 0) {
            std::size_t done = 0;
            // MSG_DONTWAIT sends only what fits now, and EAGAIN or a zero count ends the loop with
            // the rest left for the worker. For example, 10000 bytes with room for 6000 leave 4000
            // in data and 6000 in sent.
            while (done < data.size()) {
                const ssize_t w = ::send(conn->fd, data.data() + done, data.size() - done,
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                if (w < 0 && errno == EINTR)
                    continue;
                // Any other error means the stream is broken; the socket is marked not connected
                // at once, without a worker.
                if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                    connected_ = false;
                    return -1;
                }
                if (w <= 0)
                    break;
                done += static_cast<std::size_t>(w);
            }
            if (done == data.size())
                return static_cast<int>(done);
            data.erase(0, done);
            *sent = static_cast<long>(done);
        }
        const auto bound = t_.write;
        const bool finished = runWithEvents(
            [conn, data, sent, failed, bound] {
                std::lock_guard lock(conn->m);
                const auto deadline = steady_clock::now() + bound;
                std::size_t done = 0;
                while (done < data.size()) {
                    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
                    // A wait that times out or fails, or a deadline already reached, marks the
                    // whole write failed even when part of it was sent.
                    if (left.count() <= 0 || waitFor(conn->fd, POLLOUT, left) <= 0) {
                        *failed = true;
                        return;
                    }
                    const ssize_t w =
                        ::send(conn->fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
                    if (w < 0 && (errno == EAGAIN || errno == EINTR))
                        continue;
                    if (w < 0) {
                        *failed = true;
                        return;
                    }
                    done += static_cast<std::size_t>(w);
                }
                *sent += static_cast<long>(done);
            },
            bound + milliseconds(1000));
        // A partial write is never reported: a time-out or failure gives -1 and drops connected_.
        if (!finished || *failed) {
            connected_ = false;
            return -1;
        }
        return static_cast<int>(sent->load());
    }

    // Never blocks. It gives false while a worker holds the lock, and a peek of 0 bytes latches
    // eof_ and announces the end.
    bool isEof() const override {
        if (eof_)
            return true;
        if (!connected_)
            return false;
        // Peek without waiting: a closed stream with nothing left unread reads as 0 bytes.
        std::unique_lock lock(conn_->m, std::try_to_lock);
        if (!lock.owns_lock() || conn_->fd < 0)
            return false;
        char c;
        const ssize_t r = ::recv(conn_->fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (r == 0) {
            eof_ = true;
            // The lock is released before the handler runs, so the handler never runs while
            // conn->m is held.
            lock.unlock();
            announce();
        }
        return eof_;
    }

    // Returns the count of bytes read, 0 for nothing in time or end of stream (eof_ tells these
    // apart), and -1 when the connection is gone. On return, buffer holds exactly the bytes
    // counted.
    int read(std::string& buffer, int maxLength) override {
        buffer.clear();
        if (!connected_ || eof_ || maxLength <= 0)
            return 0;
        // One read takes at most bufferSize_ bytes, and at least 1: with the default 1024 and a
        // maxLength of 4096, want is 1024.
        const int want = std::min(maxLength, std::max(bufferSize_, 1));
        auto conn = conn_;
        // Bytes that are already there are taken at once; only a wait for more goes to a worker.
        if (std::unique_lock lock(conn->m, std::try_to_lock); lock.owns_lock() && conn->fd >= 0) {
            buffer.resize(static_cast<std::size_t>(want));
            ssize_t r;
            do {
                r = ::recv(conn->fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            } while (r < 0 && errno == EINTR);
            // errno is saved before the resize and unlock, which could change it.
            const int err = errno;
            buffer.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
            if (r > 0)
                return static_cast<int>(r);
            lock.unlock();
            if (r == 0) {
                eof_ = true;
                announce();
                return 0;
            }
            if (err != EAGAIN && err != EWOULDBLOCK) {
                connected_ = false; // reset or other failure: the connection is gone
                announce();
                return -1;
            }
        }
        // The worker's result is shared so that a worker outliving its bound still has somewhere
        // to write.
        struct Out {
            std::string data;
            ssize_t rc = 0;
            int err = 0;
        };
        auto out = std::make_shared<Out>();
        const auto bound = t_.read;
        const bool finished = runWithEvents(
            [conn, out, want, bound] {
                std::lock_guard lock(conn->m);
                // A poll error is not taken as a time-out; it falls through to the recv, which
                // then decides the outcome.
                const int ready = waitFor(conn->fd, POLLIN, bound);
                if (ready == 0) {
                    // -2 is outside recv's results, so it cannot be mistaken for one of them.
                    out->rc = -2; // nothing arrived in time
                    return;
                }
                out->data.resize(static_cast<std::size_t>(want));
                ssize_t r;
                do {
                    r = ::recv(conn->fd, out->data.data(), out->data.size(), MSG_DONTWAIT);
                } while (r < 0 && errno == EINTR);
                out->rc = r;
                out->err = r < 0 ? errno : 0;
                out->data.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
            },
            bound + milliseconds(1000));
        if (!finished) {
            // The worker may still take bytes off the stream: the connection is not whole.
            connected_ = false;
            return -1;
        }
        if (out->rc == -2)
            return 0;
        if (out->rc == 0) {
            eof_ = true;
            announce();
            return 0;
        }
        if (out->rc < 0) {
            // Readiness without any data counts the same as nothing arriving in time.
            if (out->err == EAGAIN || out->err == EWOULDBLOCK)
                return 0;
            connected_ = false; // reset or other failure: the connection is gone
            announce();
            return -1;
        }
        buffer = std::move(out->data);
        return static_cast<int>(out->rc);
    }

    // Does not wait for a worker: the worker keeps the old Conn and its fd open until it returns.
    // announced_ is left as it is, and connect resets it.
    void disconnect() override {
        connected_ = false;
        eof_ = false;
        conn_ = std::make_shared<Conn>(); // the old one closes when its last user lets go
    }

    void onDisconnect(std::function<void()> handler) override {
        onDisconnect_ = std::move(handler);
    }

  private:
    // Raises the disconnect event once per connection.
    void announce() const {
        if (announced_)
            return;
        announced_ = true;
        if (onDisconnect_)
            onDisconnect_();
    }

    SocketTimeouts t_;
    std::shared_ptr<Conn> conn_;
    std::string host_;
    std::uint32_t address_ = 0;
    bool haveAddress_ = false;
    int port_ = 0;
    // The per-read size used until configure sets a positive one.
    int bufferSize_ = 1024;
    bool connected_ = false;
    // mutable because isEof, a const query, latches the end of stream and announces it.
    mutable bool eof_ = false;
    mutable bool announced_ = false;
    std::function<void()> onDisconnect_;
};

} // namespace

// Each call gives a new, unconnected socket with its own bounds.
std::unique_ptr<hosted::Socket> makeSocket(SocketTimeouts timeouts) {
    return std::make_unique<TcpSocket>(timeouts);
}

} // namespace vt::net
