/*
 * Chooses, per address, between the checked fetch and the bare request of readRemoteTo, reading
 * servers::current() afresh on each call so both paths apply the same stall bound and size
 * ceiling. fetchAddress streams to the caller's sink; on the bare path it builds the reply itself
 * from readRemoteTo's result. fetchPage collects the page's beginning into a local buffer and
 * moves it into text only when the answer counts as a page, so text stays empty for NotPage and
 * NoAnswer.
 */
#include "sync/remote/fetch_address.h"

#include "outside/log/log.h"
#include "sync/remote/remote.h"

#include <set>

namespace vt::remote {
namespace {

// Shared by both fetches: fetchAddress passes the caller's validators, fetchPage passes none and
// sets its enough bound on the result.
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
    // From here on conditional is not used, and the outcome can only be Fetched or Failed.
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
            // The bare reply's only byte count: a piece counts even when the sink then refuses it.
            reply.bytes += piece.size();
            return sink(piece);
        },
        limits);
    reply.outcome = ok ? http::Outcome::Fetched : http::Outcome::Failed;
    return reply;
}

std::optional<publish::PageAnswer> fetchPage(Shell& shell, const std::string& address,
                                             std::uint64_t enough, std::string& text) {
    using publish::PageAnswer;
    const servers::Settings s = servers::current();
    text.clear();
    std::string collected;
    const auto collect = [&collected](std::string_view piece) {
        collected.append(piece);
        return true;
    };
    // Kept when the fetch fails with no status line seen (off line, lost, stalled, over the
    // ceiling).
    PageAnswer outcome = PageAnswer::NoAnswer;
    bool cut = false;
    if (!usesCheckedFetch(address, s)) {
        // The bare request keeps the ceiling and the stall bound as well.
        const auto parts = publish::splitAddress(address);
        if (!parts)
            return std::nullopt;
        FetchLimits limits;
        limits.stall = s.stall;
        limits.maxBytes = s.ceilingBytes;
        limits.enough = enough;
        BareAnswer answer;
        const bool ok = readRemoteTo(shell, parts->host, parts->path, collect, limits, &answer);
        if (answer.status != 0) {
            // A server that takes the bare request for HTTP says so in its status line.
            static std::set<std::string> told;
            if (told.insert(address).second)
                log::notice("page.status_line",
                            {{"address", address},
                             {"status", std::to_string(answer.status)},
                             {"advice", "the server answers with HTTP; \"Use HTTP/1.1 for "
                                        "http:// addresses\" asks it properly"}});
        }
        // readRemoteTo already fails on a status outside 2xx, so ok means a plain document or a
        // 2xx answer; for example, a "HTTP/1.1 404" line gives ok false, status 404 and so
        // NotPage, while a failure with status 0 is NoAnswer.
        outcome = ok ? PageAnswer::Page
                  : answer.status != 0 && (answer.status < 200 || answer.status > 299)
                      ? PageAnswer::NotPage
                      : PageAnswer::NoAnswer;
        cut = answer.cut;
    } else {
        http::Request request = checkedRequest(address, {}, s);
        request.enough = enough;
        const http::Reply reply = http::fetch(request, collect);
        outcome = reply.outcome == http::Outcome::Fetched ? PageAnswer::Page
                  : http::answeredOtherThan2xx(reply)     ? PageAnswer::NotPage
                                                          : PageAnswer::NoAnswer;
        cut = reply.cut;
    }
    // For NotPage and NoAnswer the collected bytes are dropped and text stays cleared.
    if (outcome != PageAnswer::Page)
        return outcome;
    if (cut)
        log::info("page.cut", {{"address", address}, {"bytes", std::to_string(collected.size())}});
    text = std::move(collected);
    return outcome;
}

} // namespace vt::remote
