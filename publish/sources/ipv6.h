// The IPv6 address to publish, chosen among the addresses of the interface that holds the
// default IPv6 route: a global address that is neither temporary (a privacy address, which
// changes every day or so) nor deprecated nor still being checked for duplicates nor unique
// local (unless private addresses are accepted and no global one is there), with the longest
// preferred lifetime. The rule is pure (vt_address_rules); reading the
// kernel's addresses is I/O (vt_address_sources).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt::sources {

// What the kernel says of one IPv6 address of an interface.
struct Ipv6Candidate {
    enum Flag : unsigned {
        Temporary = 1,  // a privacy address (RFC 8981)
        Deprecated = 2, // its preferred lifetime has run out
        Tentative = 4,  // duplicate address detection still runs
        DadFailed = 8,  // another host has it
    };
    std::string address;                  // textual
    unsigned flags = 0;                   // Flag bits
    std::uint32_t preferred = 0xffffffff; // seconds left; 0xffffffff is forever
};
inline constexpr std::uint32_t kForever = 0xffffffff;

struct Ipv6Choice {
    std::string address;       // "" when none fits
    std::string reason;        // why the others were passed over, or why none fits
    std::string interfaceName; // ipv6OfDefaultRoute: the route's interface, "" without one
};

// Chooses among the candidates (in the kernel's order; the first wins a tie). With
// acceptPrivate (a network that publishes inside itself) documentation addresses count as
// global ones, and a unique local one is taken when no global one fits; link-local and the rest
// never are.
Ipv6Choice chooseIPv6(const std::vector<Ipv6Candidate>& candidates, bool acceptPrivate);

// The IPv6 addresses of the named interface as the kernel lists them (netlink, bounded).
std::vector<Ipv6Candidate> ipv6Candidates(const std::string& interfaceName);

// The choice among the addresses of the default IPv6 route's interface; the reason names the
// interface ("no default IPv6 route" when there is none).
Ipv6Choice ipv6OfDefaultRoute(bool acceptPrivate);

} // namespace vt::sources
