// TimeClient1: the real RFC 868 client behind hosted::TimeClient, and the clock setters.
#pragma once

#include "outside/hosted/hosted.h"

#include <chrono>
#include <memory>
#include <vector>

namespace vt::timeproto {

// The bounds of one query.
struct QueryTimeouts {
    std::chrono::milliseconds resolve{10000}; // host name look-up
    std::chrono::milliseconds answer{10000};  // connect and read the four bytes, together
};

// A time client that asks the server over TCP and sets the clock through setter (may be null:
// setting then fails). Texts are "hh:mm:ss"; the local one uses the computer's time zone.
std::unique_ptr<hosted::TimeClient> makeTimeClient(std::shared_ptr<hosted::ClockSetter> setter,
                                                   QueryTimeouts timeouts = {});

// The real clock setter: clock_settime on the system clock, left alone when it is less than
// two seconds away; fails, without a message, when the process has no right to set the clock.
std::shared_ptr<hosted::ClockSetter> systemClockSetter();

// A clock setter that only records what it was asked to set (for tests).
class RecordingClockSetter final : public hosted::ClockSetter {
  public:
    Status setClock(std::int64_t unixSeconds) override {
        calls.push_back(unixSeconds);
        return okStatus();
    }
    std::vector<std::int64_t> calls;
};

} // namespace vt::timeproto
