// Clock synchronisation: asks a public time server (RFC 868, or by the [clock] settings NTP or
// NTS from the user's list) for the time, keeps the differences the clock display shows, and
// sets the computer's clock when the user chose "Synchronize my clock ". The rules that turn
// data into data are pure functions here.
//
// Values kept in ProgramState: gmtTime and serverLocalTime as "hh:mm:ss"; gmtOffset and
// clockCorrection as fractions of a day; gmtDate as "yyyy-MM-dd" (empty until the first
// successful query); hourSyncDone, daySyncDone; syncRequested (a request from activation or an
// address change, consumed by the next address check). The one-second clock timer of the main
// window resets hourSyncDone and daySyncDone itself.
#pragma once

#include "shell/shell.h"

#include <QDate>
#include <QTime>

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vt::clocksync {

// Slots of the time-server table: 1 to 37 hold host names, 0 and 38 are empty.
inline constexpr int kServerSlots = 39;
// The host name in a slot of the time-server table; std::out_of_range outside 0 to 38.
std::string timeServerName(int index);
// The slot for a random number in [0, 1): the integer part of 37 * r + 1, always 1 to 37.
int pickServerIndex(double random01);

// The time of day of a text "h:mm", "h:mm:ss" (an optional "AM"/"PM" after it) as a fraction
// of a day; nullopt when the text is not a time of day.
std::optional<double> timeOfDayValue(std::string_view text);
// The time of day of a QTime as a fraction of a day.
double timeOfDayValue(const QTime& time);

// The date at Greenwich for the local date today and gmtOffset = Greenwich time of day minus
// local time of day: tomorrow when gmtOffset < -0.5, yesterday when gmtOffset > 0.5.
QDate greenwichDate(const QDate& today, double gmtOffset);

// The server's local time of day minus the computer's, brought into (-0.5, 0.5] so that a few
// seconds' difference across midnight stays a few seconds.
double clockCorrection(double serverLocal, double computerNow);

// The time protocol has no authentication: a step of the clock larger than this many seconds
// (the panic threshold of the established time daemons) is made only when a second server
// agrees with the first within kAgreementSeconds.
inline constexpr std::int64_t kLargeStepSeconds = 1000;
inline constexpr std::int64_t kAgreementSeconds = 5;
// Whether a correction of the clock by offsetSeconds needs a second server's agreement.
bool isLargeStep(std::int64_t offsetSeconds);
// Whether two servers' offsets from the computer's clock agree.
bool offsetsAgree(std::int64_t first, std::int64_t second);

// A server of the NTP or NTS list: "host", "host:port", "[IPv6]" or "[IPv6]:port"; nullopt
// for an entry that is none of these.
struct ServerEntry {
    std::string host;
    std::uint16_t port = 0;
    friend bool operator==(const ServerEntry&, const ServerEntry&) = default;
};
std::optional<ServerEntry> parseServerEntry(std::string_view entry, std::uint16_t defaultPort);
// Nanoseconds as milliseconds with a sign and three decimals: "+12.345", "-0.050".
std::string millisecondsText(std::int64_t ns);
// The clock display's tooltip after an NTP or NTS measurement.
QString measurementTip(std::int64_t offsetNs, std::int64_t delayNs, const std::string& server,
                       bool authenticated, int stratum);

// SyncClock: one query of one randomly picked server (only while active), the values above
// updated from a successful answer, and the clock set when "Synchronize my clock " (Option9)
// is selected; a large step needs a second, randomly picked server's agreement, else the clock
// is left alone and the reason logged. Failures leave every value as it was; nothing is shown.
// With NTP or NTS chosen the server comes from that list and the correction is precise; when
// the system's time service keeps the clock, or it cannot be set, the clock settings panel's
// note and the log say so.
void syncClock(Shell& shell);
// The same with the server to ask given (the table's slot for the Time protocol, the index in
// the NTP or NTS list otherwise), and the picker of the second server (tests; by default the
// random pick of the first).
void syncClockWith(Shell& shell, int serverIndex, const std::function<int()>& pickSecond = {});
// Command8_Click ("Synchronize Now").
void command8Click(Shell& shell);

} // namespace vt::clocksync
