// The NTS key exchange over TLS 1.3 (ALPN "ntske/1") and the sockets the queries use. Private
// to outside/ntp: query.h is the folder's interface.
#pragma once

#include "outside/ntp/nts.h"
#include "outside/result.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>

namespace vt::ntp::detail {

using Clock = std::chrono::steady_clock;

// Bytes that are wiped when they go (the NTS keys).
class Secret {
  public:
    Secret() = default;
    explicit Secret(std::string bytes) : bytes_(std::move(bytes)) {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret();
    std::string_view view() const { return bytes_; }

  private:
    std::string bytes_;
};

// A resolved address.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    std::string text; // "192.0.2.1:123", "[2001:db8::1]:123"
};
// The addresses of host for a socket type, in the resolver's order; fails for none.
Result<std::vector<Address>> resolve(const std::string& host, std::uint16_t port, int socketType);

// What a key exchange gives: the two keys, the cookies, and where to send NTP requests.
struct KeyExchange {
    KeyExchange(std::string c2sKey, std::string s2cKey)
        : c2s(std::move(c2sKey)), s2c(std::move(s2cKey)) {}
    Secret c2s, s2c;
    std::vector<std::string> cookies;
    std::string ntpHost;
    std::uint16_t ntpPort = nts::kDefaultNtpPort;
};
// Runs the key exchange with host:port before deadline. The server's certificate is checked
// against caFile alone, or the system's store when it is "", and must name host.
Result<std::unique_ptr<KeyExchange>> keyExchange(const std::string& host, std::uint16_t port,
                                                 const std::string& caFile,
                                                 Clock::time_point deadline);

// Random bytes from OpenSSL's generator.
std::string randomBytes(std::size_t n);

} // namespace vt::ntp::detail
