// Address detection: whether the computer is on line and by which address and host name the
// outside world knows it. Asks kelTCP1 (on the hidden Form2) for the computer's addresses,
// the dial-up monitor whether a line is up, and the name service for the address's name.
#pragma once

#include "publish/sources/rules.h"
#include "shell/shell.h"

#include <chrono>
#include <optional>
#include <string>

namespace vt::address {

// Bounds of the waits.
struct DetectLimits {
    std::chrono::milliseconds reverseLookup{10000}; // on time-out: the quiet off-line outcome
};

// DetectAddress(Online): returns at once, online unchanged, while the program is not active;
// otherwise sets online to true when the computer was found on line and to false when not,
// and writes CurrentIP, CurrentHost, IsOnline and the status labels as the outcome says.
// Three clock synchronisations may follow an on-line result (request, hourly, daily).
// With further address sources enabled in vantora.conf ([address]), they are tried in the
// user's order and the first usable address wins; when none gives one, the program is off line
// and the tooltip of "Label28" and the log say what each source gave.
void detectAddress(Shell& shell, bool& online, const DetectLimits& limits = {});

// Asks the computer's name once, as "Test now" does: the first usable address kelTCP1 reports,
// else why none is. Changes no state and publishes nothing.
sources::Outcome askName(Shell& shell, const sources::Settings& settings);

// The same, the on-line result returned (false while not active).
bool detectAddress(Shell& shell);

// What the detections and the router's watch share, one per main window: the source that gave
// the last address, and an address an event's look-up has just found. The cycle that event starts
// takes that address (while it is at most kFoundFresh old) instead of asking the sources again.
struct Memory {
    std::optional<sources::Source> lastSource; // none while no source gave an address
    struct Found {
        sources::Source source = sources::Source::Router;
        std::string address;
        std::chrono::steady_clock::time_point at;
    };
    std::optional<Found> found;
};
inline constexpr std::chrono::seconds kFoundFresh{10};
// Lends memory to the detections of the window whose state this is; nullptr takes it back.
void lendMemory(ProgramState& state, Memory* memory);

} // namespace vt::address
