#include "outside/log/log.h"

namespace vt::log {
namespace {

// Where the host part of an address that starts at from ends: at its path, query or fragment,
// or at what cannot stand in an address (a blank, a quote, an angle bracket).
std::size_t hostEnd(std::string_view text, std::size_t from) {
    const std::size_t end = text.find_first_of("/?#\\ \t\r\n\"'<>", from);
    return end == std::string_view::npos ? text.size() : end;
}

} // namespace

std::string withoutUserInfo(std::string_view text, bool server) {
    std::string out;
    std::size_t pos = 0;
    bool address = false;
    auto cut = [&](std::size_t hostFrom) {
        const std::size_t at = text.substr(hostFrom, hostEnd(text, hostFrom) - hostFrom).rfind('@');
        out.append(text.substr(pos, hostFrom - pos));
        pos = at == std::string_view::npos ? hostFrom : hostFrom + at + 1;
    };
    for (std::size_t scheme; (scheme = text.find("://", pos)) != std::string_view::npos;) {
        address = true;
        cut(scheme + 3);
    }
    if (!address && server)
        cut(0);
    out.append(text.substr(pos));
    return out;
}

} // namespace vt::log
