// The rules of finding the public address, as data to data: which addresses the outside world
// can reach, the first address in a web page that echoes the caller's address, how an address
// stands in a link, the address settings read from vantora.conf, and the reason line that
// says what each tried source gave.
#pragma once

#include "outside/conf/conf.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::sources {

// What kind of address a text is.
enum class Kind {
    Invalid,       // not an IPv4 or IPv6 address
    Public,        // global unicast
    Unspecified,   // 0.0.0.0/8, ::
    Loopback,      // 127/8, ::1
    LinkLocal,     // 169.254/16, fe80::/10
    Private,       // 10/8, 172.16/12, 192.168/16
    UniqueLocal,   // fc00::/7
    Shared,        // 100.64/10 (carrier-grade NAT)
    Documentation, // 192.0.2/24, 198.51.100/24, 203.0.113/24, 2001:db8::/32
    Multicast,     // 224/4, ff00::/8
    Reserved,      // 240/4 and 255.255.255.255
};

// The kind of a dotted IPv4 or textual IPv6 address (IPv4-mapped IPv6 is read as its IPv4).
Kind classify(std::string_view address);
// "a loopback address", "a private address", ... (for reason lines).
std::string kindText(Kind kind);
bool isIPv6(std::string_view address);

// Whether an address may be published. Private, unique local, shared and documentation
// addresses pass only with acceptPrivate (a network that publishes inside itself); loopback,
// link-local, unspecified, multicast and reserved ones never do; IPv6 only with allowIPv6.
// On refusal *why says what the address is.
bool usable(std::string_view address, bool acceptPrivate, bool allowIPv6,
            std::string* why = nullptr);

// The first IPv4 (or, with ipv6, IPv6) address in the first 4 KiB of an echo page's body,
// in its canonical text; none when there is none.
std::optional<std::string> firstAddress(std::string_view body, bool ipv6);
inline constexpr std::size_t kEchoBodyLimit = 4096;

// The address as it stands in a link: an IPv6 address in brackets, anything else as it is.
std::string linkHost(std::string_view address);

// The address sources, in their default order.
enum class Source { Name, Interfaces, Router, Echo };
inline constexpr Source kAllSources[] = {Source::Name, Source::Interfaces, Source::Router,
                                         Source::Echo};
// "name", "interfaces", "router", "echo" (the keys of vantora.conf and of reason lines).
std::string sourceKey(Source source);
std::optional<Source> sourceFromKey(std::string_view key);
// The caption a user sees.
std::string sourceCaption(Source source);

// The [address] section of vantora.conf.
struct Settings {
    std::vector<Source> order{kAllSources[0], kAllSources[1], kAllSources[2], kAllSources[3]};
    std::vector<Source> enabled{Source::Name};
    std::string echoUrl;
    std::string echoCaFile; // "" trusts the system's CAs; else only this file's
    bool useIPv6 = false;
    bool acceptPrivate = false;
    bool reactToChanges = true; // republish on kernel address events (only beyond the default)
    std::chrono::milliseconds routerBound{2000}, echoBound{5000};
    // With "My router" ticked and react to changes on: listen to the router's events (UPnP
    // subscription, NAT-PMP announcements), ask it every routerPoll when it sends none (0: never),
    // ask the echo address every echoPoll (0: never; at least 300 s), and how long a subscription
    // is asked for.
    bool routerEvents = true;
    std::chrono::seconds routerPoll{15}, echoPoll{0}, routerSubscribe{1800};

    bool isEnabled(Source s) const;
    // The enabled sources in the user's order.
    std::vector<Source> tried() const;
    // Only the computer's name: the detection of old, with its own rules.
    bool plain() const { return tried() == std::vector<Source>{Source::Name}; }
};
// Reads the section; unknown or broken values fall back to the defaults (an order missing a
// source gets it appended, duplicates dropped; an enabled list with nothing known is "name").
Settings readSettings(const conf::Settings& conf);
void writeSettings(const Settings& settings, conf::Settings& conf);

// What one source gave.
struct Outcome {
    Source source = Source::Name;
    std::string address; // the usable address, "" when none
    std::string reason;  // why none, e.g. "127.0.1.1 is a loopback address"
};
// "name: 127.0.1.1 is a loopback address; router: no gateway answered in 2 s"
std::string reasonLine(const std::vector<Outcome>& tried);

} // namespace vt::sources
