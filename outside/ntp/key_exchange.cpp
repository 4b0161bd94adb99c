/*
 * Runs the client side of the NTS key exchange: keyExchange resolves the host, connects to the
 * first address that accepts, then drives the TLS 1.3 handshake, the request write and the
 * response reads through tlsStep, which polls the nonblocking socket whenever OpenSSL asks to
 * wait. Response bytes gather until nts::parseKeResponse says Done or Failed. The two keys are
 * then exported from the session and moved into a KeyExchange with the cookies and the NTP host
 * and port. Every wait shares the one deadline, and NoSigpipe holds SIGPIPE back for the whole TLS
 * part.
 */
#include "outside/ntp/key_exchange.h"

#include "outside/fd.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

namespace vt::ntp::detail {
namespace {

// Deleters that let unique_ptr free the context and the connection on every early return of
// keyExchange.
struct CtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};

// A write to a socket the server closed raises SIGPIPE, which would end the program: OpenSSL
// writes with write(2), so the signal is held back on this thread while TLS runs and a
// pending one is taken before the mask is restored.
class NoSigpipe {
  public:
    // The old mask is kept so the destructor restores exactly what the thread had, whether or not
    // SIGPIPE was already blocked.
    NoSigpipe() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~NoSigpipe() {
        const timespec zero{};
        // A zero timeout makes sigtimedwait return at once: each pass takes one pending SIGPIPE,
        // and it stops with -1 when none is left, so a signal raised during TLS is never delivered
        // once the mask is back.
        while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

  private:
    sigset_t pipe_{}, old_{};
};

// Milliseconds until deadline for poll: 0 once it has passed, capped at 60000 so the count fits an
// int. Example: 90 s left gives 60000, and after that minute the next call gives about 30000.
int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
}

// Waits until fd is ready for events; false at the deadline.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    // Each pass recomputes the remaining time, so an EINTR or a capped minute-long poll simply
    // waits again for what is left.
    for (;;) {
        pollfd p{fd, events, 0};
        const int left = msLeft(deadline);
        if (left == 0)
            return false;
        // revents is not checked: an error or hang-up also counts as ready, and the caller then
        // meets it through SO_ERROR or the TLS step.
        const int r = ::poll(&p, 1, left);
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

// Nonblocking connect: gives the open descriptor, which the caller then owns, or a failure with
// its errno; the descriptor is closed on every failing path.
Result<int> connectTo(const Address& a, Clock::time_point deadline) {
    const int fd = ::socket(a.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(std::string("no socket: ") + std::strerror(errno), errno);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length) == 0)
        return fd;
    if (errno != EINPROGRESS) {
        const int e = errno;
        ::close(fd);
        return fail(a.text + ": " + std::strerror(e), e);
    }
    // After EINPROGRESS the socket becomes writable once the connect has finished, whether it
    // succeeded or not.
    if (!waitFor(fd, POLLOUT, deadline)) {
        ::close(fd);
        return fail(a.text + ": no connection in time", ETIMEDOUT);
    }
    // SO_ERROR holds the outcome of the pending connect; 0 means connected.
    int e = 0;
    socklen_t len = sizeof e;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len);
    if (e != 0) {
        ::close(fd);
        return fail(a.text + ": " + std::strerror(e), e);
    }
    return fd;
}

// Drains this thread's OpenSSL error queue, oldest first, joined with "; ", which also leaves the
// queue empty for the next report.
std::string tlsErrors() {
    std::string out;
    while (const unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.empty())
            out += "; ";
        out += buf;
    }
    return out.empty() ? std::string("no detail") : out;
}

// An IPv4 or IPv6 literal is checked against the certificate's IP addresses and gets no SNI; buf
// is sized for the larger IPv6 form.
bool isIpLiteral(const std::string& host) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Runs one TLS step (handshake, write, read) until it no longer asks to wait, within deadline.
template <class Step>
int tlsStep(SSL* ssl, int fd, Clock::time_point deadline, Step step, int& err) {
    // Gives the step's positive result. Otherwise err holds SSL_get_error's code with the
    // nonpositive result, or err is -1 with 0 when the deadline passed while waiting. Only
    // WANT_READ and WANT_WRITE are retried, after poll says the socket is ready for what OpenSSL
    // asked.
    for (;;) {
        const int r = step();
        if (r > 0)
            return r;
        err = SSL_get_error(ssl, r);
        short events = 0;
        if (err == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (err == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        else
            return r;
        if (!waitFor(fd, events, deadline)) {
            err = -1; // time-out
            return 0;
        }
    }
}

// Derives one kKeyLength key from the session with the NTS exporter label; the context differs
// only in its direction byte, so the two keys differ, and the final 1 tells OpenSSL the context is
// used.
Result<std::string> exportKey(SSL* ssl, bool serverToClient) {
    std::string key(nts::kKeyLength, '\0');
    const std::string context = nts::exporterContext(serverToClient);
    if (SSL_export_keying_material(ssl, reinterpret_cast<unsigned char*>(key.data()), key.size(),
                                   nts::kExporterLabel.data(), nts::kExporterLabel.size(),
                                   reinterpret_cast<const unsigned char*>(context.data()),
                                   context.size(), 1) != 1)
        return fail("the keys could not be exported from the TLS session");
    return key;
}

} // namespace

// Wipes the key bytes with OPENSSL_cleanse before the string releases its buffer.
Secret::~Secret() {
    if (!bytes_.empty())
        OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

// Aborts instead of failing, so a caller never receives bytes that did not come from the
// generator.
std::string randomBytes(std::size_t n) {
    std::string out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        std::abort(); // no randomness: nothing this client sends could be trusted
    return out;
}

// Keeps each IPv4 and IPv6 result with its text form, host:port or [host]:port; other families are
// skipped, and the call fails only when nothing is left.
Result<std::vector<Address>> resolve(const std::string& host, std::uint16_t port, int socketType) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socketType;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int r = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (r != 0 || !found)
        return fail(host + " could not be found: " + ::gai_strerror(r));
    std::vector<Address> out;
    for (const addrinfo* i = found; i; i = i->ai_next) {
        // An entry whose address would not fit the storage is skipped rather than copied.
        if (i->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Address a;
        std::memcpy(&a.storage, i->ai_addr, i->ai_addrlen);
        a.length = i->ai_addrlen;
        char text[INET6_ADDRSTRLEN] = {};
        if (i->ai_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ai_addr)->sin_addr, text,
                      sizeof text);
            a.text = std::string(text) + ":" + service;
        } else if (i->ai_family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(i->ai_addr)->sin6_addr, text,
                      sizeof text);
            a.text = "[" + std::string(text) + "]:" + service;
        } else {
            continue;
        }
        out.push_back(a);
    }
    ::freeaddrinfo(found);
    if (out.empty())
        return fail(host + " has no IPv4 or IPv6 address");
    return out;
}

Result<std::unique_ptr<KeyExchange>> keyExchange(const std::string& host, std::uint16_t port,
                                                 const std::string& caFile,
                                                 Clock::time_point deadline) {
    const std::string where = host + ":" + std::to_string(port);
    auto addresses = resolve(host, port, SOCK_STREAM);
    if (!addresses)
        return addresses.error();
    // tried collects each address's failure so the final message lists them all.
    std::string tried;
    int raw = -1;
    // Addresses are tried in the resolver's order; each connect gets only what remains of the same
    // deadline, so a slow first address leaves less time for the next.
    for (const Address& a : *addresses) {
        auto c = connectTo(a, deadline);
        if (c) {
            raw = *c;
            break;
        }
        tried += (tried.empty() ? "" : "; ") + c.error().text;
    }
    if (raw < 0)
        return fail("The NTS key exchange with " + where + " could not connect (" + tried + ").");
    // From here fd closes the socket on every return; noSigpipe, ctx and ssl are declared after
    // it, so they are destroyed first and the socket closes last.
    Fd fd(raw);
    NoSigpipe noSigpipe;
    // Clears errors left by earlier OpenSSL calls on this thread so tlsErrors reports only this
    // exchange's.
    ERR_clear_error();

    std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx)
        return fail("TLS is not available: " + tlsErrors());
    // Nothing below TLS 1.3 is accepted; SSL_VERIFY_PEER makes the handshake fail on a certificate
    // that does not verify.
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    // With caFile set, only that file's certificates are trusted and the system store is not
    // loaded.
    if (caFile.empty()) {
        if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1)
            return fail("The system's certificate store could not be read: " + tlsErrors());
    } else if (SSL_CTX_load_verify_locations(ctx.get(), caFile.c_str(), nullptr) != 1) {
        return fail("The CA file " + caFile + " could not be read: " + tlsErrors());
    }
    // ALPN wants a length byte before each protocol name; this list holds the one name.
    static const unsigned char alpn[] = {7, 'n', 't', 's', 'k', 'e', '/', '1'};
    if (SSL_CTX_set_alpn_protos(ctx.get(), alpn, sizeof alpn) != 0)
        return fail("TLS refused the protocol name: " + tlsErrors());

    std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
    if (!ssl || SSL_set_fd(ssl.get(), fd.get()) != 1)
        return fail("TLS could not start: " + tlsErrors());
    // An IP literal must match an IP address in the certificate; a name is sent as SNI and must
    // match the certificate's DNS names.
    if (isIpLiteral(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl.get(), host.c_str());
        SSL_set1_host(ssl.get(), host.c_str());
    }

    int err = 0;
    if (tlsStep(
            ssl.get(), fd.get(), deadline, [&] { return SSL_connect(ssl.get()); }, err) != 1) {
        // err -1 marks the deadline; otherwise a refused certificate is reported from the verify
        // result before the general TLS errors.
        if (err == -1)
            return fail("The NTS key exchange with " + where + " timed out in the TLS handshake.",
                        ETIMEDOUT);
        const long verify = SSL_get_verify_result(ssl.get());
        if (verify != X509_V_OK)
            return fail("The NTS server " + where + "'s certificate was refused: " +
                        X509_verify_cert_error_string(verify) + ".");
        return fail("The TLS handshake with " + where + " failed: " + tlsErrors() + ".");
    }
    // A server that chose no protocol leaves chosen null; it is then compared as an empty name and
    // refused.
    const unsigned char* chosen = nullptr;
    unsigned int chosenLength = 0;
    SSL_get0_alpn_selected(ssl.get(), &chosen, &chosenLength);
    if (std::string_view(reinterpret_cast<const char*>(chosen), chosen ? chosenLength : 0) !=
        nts::kAlpn)
        return fail("The server " + where + " does not speak the NTS key exchange (ALPN).");

    const std::string request = nts::keRequest();
    if (tlsStep(
            ssl.get(), fd.get(), deadline,
            [&] { return SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())); },
            err) <= 0)
        return fail("The NTS key exchange with " + where + " could not send its request.");

    // Reads until the parser has a whole message; every read re-parses all bytes received so far,
    // since the parser keeps no state between calls.
    std::string received;
    nts::KeParse parsed;
    char buf[4096];
    while (parsed.state == nts::KeParse::Incomplete) {
        const int n = tlsStep(
            ssl.get(), fd.get(), deadline, [&] { return SSL_read(ssl.get(), buf, sizeof buf); },
            err);
        // A read of 0 or less that is not a time-out means the peer closed or TLS failed before
        // the end-of-message record.
        if (n <= 0) {
            if (err == -1)
                return fail("The NTS key exchange with " + where + " timed out.", ETIMEDOUT);
            return fail("The NTS server " + where + " ended the key exchange early.");
        }
        // Bounded: the parser fails once more than kMaxKeResponse bytes came.
        received.append(buf, static_cast<std::size_t>(n));
        parsed = nts::parseKeResponse(received);
    }
    if (parsed.state == nts::KeParse::Failed)
        return fail("The NTS key exchange with " + where + " failed: " + parsed.error + ".");

    // c2s is exported with direction byte 0 and s2c with 1; when either fails, the first failing
    // key's message is reported.
    auto c2s = exportKey(ssl.get(), false);
    auto s2c = exportKey(ssl.get(), true);
    if (!c2s || !s2c)
        return fail("The NTS key exchange with " + where +
                    " failed: " + (c2s ? s2c.error().text : c2s.error().text) + ".");
    SSL_shutdown(ssl.get()); // one close-notify; its answer is not waited for
    // The keys move (their buffers change owner): no copy of them is left behind.
    auto out = std::make_unique<KeyExchange>(std::move(*c2s), std::move(*s2c));
    out->cookies = std::move(parsed.response.cookies);
    // Without a server record the NTP queries go to the key-exchange host itself.
    out->ntpHost = parsed.response.server.empty() ? host : parsed.response.server;
    out->ntpPort = parsed.response.port;
    return out;
}

} // namespace vt::ntp::detail
