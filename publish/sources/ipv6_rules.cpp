/*
 * Applies the IPv6 choice rule to candidates already read from the kernel, with no I/O. unfit
 * gives the reason a candidate is excluded, and tier ranks the fit ones. chooseIPv6 picks the best
 * and explains every other candidate in one reason text.
 */
#include "publish/sources/ipv6.h"
#include "publish/sources/rules.h"

namespace vt::sources {
namespace {

std::string lifetimeText(std::uint32_t seconds) {
    return seconds == kForever ? std::string("forever") : std::to_string(seconds) + " s";
}

// Why a candidate cannot be published at all; "" when it can.
std::string unfit(const Ipv6Candidate& c, bool acceptPrivate) {
    // The checks run in order, so a candidate with several flags is reported by the first that
    // matches; e.g. a temporary and deprecated address reads "temporary (a privacy address)".
    if (c.flags & Ipv6Candidate::DadFailed)
        return "a duplicate of another host's";
    if (c.flags & Ipv6Candidate::Temporary)
        return "temporary (a privacy address)";
    // A zero preferred lifetime counts as deprecated even when the kernel has not set the flag.
    if ((c.flags & Ipv6Candidate::Deprecated) || c.preferred == 0)
        return "deprecated";
    if (c.flags & Ipv6Candidate::Tentative)
        return "still being checked for duplicates";
    const Kind kind = classify(c.address);
    if (kind == Kind::Public ||
        (acceptPrivate && (kind == Kind::Documentation || kind == Kind::UniqueLocal)))
        return {};
    // Any other kind, such as link-local, or a private kind without acceptPrivate, is named by
    // kindText.
    return kind == Kind::Invalid ? "not an IPv6 address" : kindText(kind);
}

// Of two fit candidates, a global one (or its documentation stand-in) comes before a unique
// local one; then the longer preferred lifetime.
int tier(const Ipv6Candidate& c) {
    return classify(c.address) == Kind::UniqueLocal ? 1 : 0;
}

} // namespace

Ipv6Choice chooseIPv6(const std::vector<Ipv6Candidate>& candidates, bool acceptPrivate) {
    Ipv6Choice out;
    const Ipv6Candidate* best = nullptr;
    // Strict < and > leave best on the earlier of two equal candidates.
    for (const Ipv6Candidate& c : candidates)
        if (unfit(c, acceptPrivate).empty() &&
            (!best || tier(c) < tier(*best) ||
             (tier(c) == tier(*best) && c.preferred > best->preferred)))
            best = &c;
    std::string passed;
    for (const Ipv6Candidate& c : candidates) {
        if (&c == best)
            continue;
        std::string why = unfit(c, acceptPrivate);
        // A fit candidate that lost is either unique local behind a global one, or shorter-lived
        // in the same tier. best is non-null here, because a fit candidate always sets it.
        if (why.empty())
            why = tier(c) > tier(*best) ? kindText(Kind::UniqueLocal)
                                        : "preferred for " + lifetimeText(c.preferred) + " only";
        // E.g. "2001:db8::2 is deprecated, 2001:db8::3 is preferred for 600 s only".
        passed += (passed.empty() ? "" : ", ") + c.address + " is " + why;
    }
    if (!best) {
        out.reason = candidates.empty() ? "no IPv6 address" : "no global IPv6 address: " + passed;
        return out;
    }
    out.address = best->address;
    // E.g. "2001:db8::1 (preferred for forever)" when the lifetime is kForever, followed by the
    // passed-over list when there is one.
    out.reason = best->address + " (preferred for " + lifetimeText(best->preferred) + ")";
    if (!passed.empty())
        out.reason += "; passed over: " + passed;
    return out;
}

} // namespace vt::sources
