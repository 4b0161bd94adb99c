// The [clock] section of vantora.conf: which protocol asks for the time, the NTP and NTS server
// lists, and how the clock is set on a system that has a time service of its own. The defaults
// keep the plain behaviour (the Time protocol's table of servers); the two about the system's
// time service mend a fault of it (a clock made worse, a clock never set without root).
#pragma once

#include "outside/conf/conf.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::timeproto {

inline constexpr const char* kClockSection = "clock";

enum class Protocol {
    Time, // RFC 868 on TCP port 37, whole seconds, the built-in table of servers
    Ntp,  // NTP on UDP port 123, the ntpServers list
    Nts,  // NTP authenticated by NTS (key exchange on TCP 4460), the ntsServers list
};
// "time", "ntp", "nts".
std::string_view protocolName(Protocol p);
std::optional<Protocol> protocolFromName(std::string_view name);

struct ClockSettings {
    Protocol protocol = Protocol::Time;
    std::vector<std::string> ntpServers = {"0.pool.ntp.org", "1.pool.ntp.org", "2.pool.ntp.org",
                                           "3.pool.ntp.org"};
    std::vector<std::string> ntsServers = {"time.cloudflare.com", "nts.netnod.se",
                                           "ptbtime1.ptb.de"};
    // NTS: trust only the certificates of this file ("": the system's certificate store).
    std::string ntsCaFile;
    // Requests per NTP query (the answer with the least delay is kept), 1 to 8.
    int samples = 4;
    // Leave the clock alone while the system's time service keeps it synchronised.
    bool deferToSystemService = true;
    // Without the right to set the clock, ask the system's time-date service (timedate1).
    bool useTimedated = true;
    // Bounds: between two requests, the wait for one answer, the whole NTS key exchange.
    std::chrono::milliseconds sampleSpacing{2000};
    std::chrono::milliseconds answer{2000};
    std::chrono::milliseconds keyExchange{10000};

    friend bool operator==(const ClockSettings&, const ClockSettings&) = default;
};

// Reads the section; values out of range or unknown fall back to their defaults.
ClockSettings readClockSettings(const conf::Settings& conf);
// Writes every key of the section.
void writeClockSettings(const ClockSettings& s, conf::Settings& conf);
// readClockSettings(conf::current()).
ClockSettings currentClockSettings();

} // namespace vt::timeproto
