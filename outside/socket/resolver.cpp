#include "outside/socket/resolver.h"

#include "outside/socket/event_wait.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vt::net {
namespace {

// What a look-up on a worker thread hands back; shared so that a worker left behind after a
// time-out writes into memory that is still alive.
template <class T> struct Answer {
    std::mutex m;
    std::optional<Result<T>> value;
};

// Runs ask on a worker thread, events running meanwhile; its answer, or tooLong after bound.
template <class T>
Result<T> askWithin(std::function<Result<T>()> ask, std::chrono::milliseconds bound,
                    const std::string& tooLong) {
    auto answer = std::make_shared<Answer<T>>();
    const bool finished = runWithEvents(
        [answer, ask = std::move(ask)] {
            Result<T> r = ask();
            std::lock_guard lock(answer->m);
            answer->value = std::move(r);
        },
        bound);
    std::lock_guard lock(answer->m);
    if (!finished || !answer->value)
        return fail(tooLong);
    return *answer->value;
}

} // namespace

bool isDottedIPv4(const std::string& text) {
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

Result<std::uint32_t> resolveIPv4(const std::string& host, std::chrono::milliseconds bound) {
    if (host.empty())
        return fail("No host name was given.");
    in_addr direct{};
    if (inet_pton(AF_INET, host.c_str(), &direct) == 1)
        return direct.s_addr;
    return askWithin<std::uint32_t>(
        [host]() -> Result<std::uint32_t> {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* list = nullptr;
            const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
            Result<std::uint32_t> r = fail("The host " + host + " could not be found.", rc);
            if (rc == 0 && list)
                r = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
            if (list)
                freeaddrinfo(list);
            return r;
        },
        bound, "Looking up the host " + host + " took too long.");
}

Result<std::string> reverseName(const std::string& dottedAddress, std::chrono::milliseconds bound) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    if (inet_pton(AF_INET, dottedAddress.c_str(), &sa.sin_addr) != 1)
        return fail("\"" + dottedAddress + "\" is not an IPv4 address.");
    return askWithin<std::string>(
        [sa, dottedAddress]() -> Result<std::string> {
            char name[NI_MAXHOST] = {};
            // Without NI_NAMEREQD an address that has no name gives its own text back.
            const int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, name,
                                       sizeof name, nullptr, 0, 0);
            if (rc != 0)
                return fail("The name service gave no answer for " + dottedAddress + ".", rc);
            return std::string(name);
        },
        bound, "Looking up the name of " + dottedAddress + " took too long.");
}

} // namespace vt::net
