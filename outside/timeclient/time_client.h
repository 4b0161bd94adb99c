// TimeClient1: the real time client behind hosted::TimeClient (the Time protocol of RFC 868, and
// by choice NTP or NTS), and the clock setters.
#pragma once

#include "outside/hosted/hosted.h"
#include "outside/ntp/query.h"
#include "outside/timeclient/clock_settings.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace vt::timeproto {

// The bounds of one query.
struct QueryTimeouts {
    std::chrono::milliseconds resolve{10000}; // host name look-up
    std::chrono::milliseconds answer{10000};  // connect and read the four bytes, together
};

// Why a clock setter did not set the clock (errno values, which are positive, say it too).
inline constexpr int kKeptBySystemService = -20; // a time service of the system keeps it
inline constexpr int kCannotSetClock = -21;      // no right, and timedate1 refused or is absent

// A clock setter that also moves the clock by a measured offset, slewing a small one.
class ClockCorrector : public hosted::ClockSetter {
  public:
    // Moves the clock by offset (the server's time minus the computer's).
    virtual Status correctBy(std::chrono::nanoseconds offset) = 0;
};

// TimeClient1 speaking the protocol chosen: the Time protocol (the default), NTP or NTS. The
// port and host are set as for the Time protocol (123, or NTS's key-exchange port 4460);
// the NTP options (samples, bounds, NTS's CA file) come from the [clock] settings at each query.
class NetworkTimeClient : public hosted::TimeClient {
  public:
    virtual void setProtocol(Protocol protocol) = 0;
    // What the last successful NTP or NTS query measured; nullopt for the Time protocol.
    virtual std::optional<ntp::Measurement> lastMeasurement() const = 0;
};

// A time client that asks the server and sets the clock through setter (may be null: setting
// then fails). Texts are "hh:mm:ss"; the local one uses the computer's time zone. After an NTP
// or NTS query, setClock corrects the clock by the measured offset (correctBy when the setter
// is a ClockCorrector, else a whole second's setClock).
std::unique_ptr<NetworkTimeClient> makeTimeClient(std::shared_ptr<hosted::ClockSetter> setter,
                                                  QueryTimeouts timeouts = {});

// The real clock setter (system_clock.h's makeSystemClockSetter): a clock less than two seconds
// from a Time-protocol answer is left alone; a clock the system's time service keeps is left
// alone; without the right to set the clock, the system's time-date service is asked.
std::shared_ptr<ClockCorrector> systemClockSetter();

// A clock setter that only records what it was asked to do (for tests).
class RecordingClockSetter final : public ClockCorrector {
  public:
    Status setClock(std::int64_t unixSeconds) override {
        calls.push_back(unixSeconds);
        return okStatus();
    }
    Status correctBy(std::chrono::nanoseconds offset) override {
        corrections.push_back(offset);
        return okStatus();
    }
    std::vector<std::int64_t> calls;
    std::vector<std::chrono::nanoseconds> corrections;
};

} // namespace vt::timeproto
