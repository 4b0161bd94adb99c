#include "sync/remote/fetch_address.h"

#include "publish/cycle/rules.h"
#include "sync/remote/remote.h"

namespace vt::remote {
namespace {

http::Request checkedRequest(const std::string& address, const http::Validators& conditional,
                             const servers::Settings& s) {
    http::Request r;
    r.url = address;
    r.conditional = conditional;
    r.stall = s.stall;
    r.ceiling = s.ceilingBytes;
    return r;
}

} // namespace

bool usesCheckedFetch(const std::string& address, const servers::Settings& settings) {
    return http::isHttps(address) || (settings.http11ForHttp && http::isHttp(address));
}

http::Reply fetchAddress(Shell& shell, const std::string& address,
                         const http::Validators& conditional, const http::Sink& sink) {
    const servers::Settings s = servers::current();
    if (usesCheckedFetch(address, s))
        return http::fetch(checkedRequest(address, conditional, s), sink);
    http::Reply reply;
    const auto parts = publish::splitAddress(address);
    if (!parts) {
        reply.error = "the address cannot be split into host and path";
        return reply;
    }
    FetchLimits limits;
    limits.stall = s.stall;
    limits.maxBytes = s.ceilingBytes;
    const bool ok = readRemoteTo(
        shell, parts->host, parts->path,
        [&](std::string_view piece) {
            reply.bytes += piece.size();
            return sink(piece);
        },
        limits);
    reply.outcome = ok ? http::Outcome::Fetched : http::Outcome::Failed;
    return reply;
}

std::optional<bool> fetchPage(Shell& shell, const std::string& address, std::string& text) {
    const servers::Settings s = servers::current();
    if (!usesCheckedFetch(address, s)) {
        // The bare request keeps the ceiling and the stall bound as well.
        const auto parts = publish::splitAddress(address);
        if (!parts)
            return std::nullopt;
        FetchLimits limits;
        limits.stall = s.stall;
        limits.maxBytes = s.ceilingBytes;
        return readRemote(shell, parts->host, parts->path, "80", text, 0, limits);
    }
    text.clear();
    std::string collected;
    const http::Reply reply = http::fetch(checkedRequest(address, {}, s), [&](std::string_view p) {
        collected.append(p);
        return true;
    });
    if (reply.outcome != http::Outcome::Fetched)
        return false;
    text = std::move(collected);
    return true;
}

} // namespace vt::remote
