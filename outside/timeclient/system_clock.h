// The computer's clock as the system keeps it: whether a time service of the system keeps it
// synchronised (the kernel's discipline state, org.freedesktop.timedate1), setting it with the
// right to (CAP_SYS_TIME: step or slew with the kernel's calls), and without that right through
// timedate1's SetTime, which asks the user's consent (polkit).
#pragma once

#include "outside/timeclient/clock_settings.h"
#include "outside/timeclient/time_client.h"

#include <QDBusConnection>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vt::timeproto {

// The kernel's clock discipline as ntp_adjtime(3) reports it without changing it.
struct KernelClockState {
    int state = 0;  // TIME_OK ... TIME_ERROR (5)
    int status = 0; // STA_* bits; STA_UNSYNC (0x40) while nothing keeps the clock
};
std::optional<KernelClockState> readKernelClockState();
// Whether the kernel says a time service keeps the clock: not TIME_ERROR, STA_UNSYNC clear.
bool kernelSynchronised(const KernelClockState& k);

// org.freedesktop.timedate1 as one bus shows it.
struct TimedateState {
    bool present = false;      // the service answered
    bool ntp = false;          // "NTP": its time service is on
    bool synchronised = false; // "NTPSynchronized"
};
// Reads NTP and NTPSynchronized within bound (a service that is absent answers at once).
TimedateState readTimedate(const QDBusConnection& bus, std::chrono::milliseconds bound);
// Asks timedate1 to move the clock by offset: SetTime(offset in microseconds, relative, with
// interactive authorisation). Waits for the answer within bound, the window's events running.
Status timedateSetTime(const QDBusConnection& bus, std::chrono::microseconds offset,
                       std::chrono::milliseconds bound);

// Why the clock counts as kept by the system's time service; nullopt when nothing keeps it.
std::optional<std::string> keptBy(const std::optional<KernelClockState>& kernel,
                                  const TimedateState& timedate);

// Whether this process may set the clock itself (CAP_SYS_TIME in its effective set).
bool hasClockCapability();

// Corrections smaller than this are slewed (adjtime's way, at most 0.5 ms per second); larger
// ones step the clock (RFC 5905's step threshold).
inline constexpr std::chrono::milliseconds kStepThreshold{128};

// The setter that uses the kernel's calls directly: clock_settime to a time, clock_adjtime to
// slew a small correction or step a larger one. Fails without CAP_SYS_TIME.
std::shared_ptr<ClockCorrector> kernelClockSetter();

// What the system's clock setter is made of (tests give fakes).
struct SystemClockParts {
    std::function<std::optional<KernelClockState>()> kernel = readKernelClockState;
    std::function<QDBusConnection()> bus = [] { return QDBusConnection::systemBus(); };
    std::function<bool()> mayStepItself = hasClockCapability;
    std::shared_ptr<ClockCorrector> own = kernelClockSetter();
    std::function<ClockSettings()> settings = currentClockSettings;
    std::chrono::milliseconds readBound{2000};      // reading timedate1's properties
    std::chrono::milliseconds setTimeBound{120000}; // SetTime waits for the user's consent
};

// The system's clock setter. Before it changes anything it asks whether the system's time
// service keeps the clock, and then leaves it alone (kKeptBySystemService), unless the settings
// say to insist. With CAP_SYS_TIME it uses own; without, timedate1's SetTime (a step: a
// correction under kStepThreshold is left alone there rather than asking the user for it), and
// when that is refused or absent, or the settings forbid it, it fails with kCannotSetClock and
// the reason. What it did goes to the log.
std::shared_ptr<ClockCorrector> makeSystemClockSetter(SystemClockParts parts = {});

} // namespace vt::timeproto
