// The status display's data rules: the window caption, the clock texts and the resets of the
// clock-synchronisation flags. Pure functions; the window reads its controls and calls them.
#pragma once

#include <QDate>
#include <QString>
#include <QTime>

namespace vt::status {

// The caption for the window state: minimized and on line " " + ip; minimized and off line
// " VT - Offline"; shown and on line " Vantora - Active [" + ip + "]"; else " Vantora - Offline".
QString caption(bool minimized, bool online, const QString& currentIp);

// A date as "dddd, dd mmmm yyyy" in English ("Sunday, 06 December 2026").
QString longDate(const QDate& date);
// The time of day `now` moved by a fraction of a day (wrapping at midnight), as "hh:mm:ss".
QString shiftedTime(const QTime& now, double dayFraction);
// The hour of `now` moved by a fraction of a day (wrapping at midnight).
int shiftedHour(const QTime& now, double dayFraction);

// The clock-synchronisation flags and what one tick of the clock display does to them.
struct SyncFlags {
    bool hourDone = false;
    bool dayDone = false;
};
// The hourly flag clears at minute 0 while an address is shown and the program is active; the
// daily flag clears when the computer's hour, or the corrected hour, is 0.
SyncFlags resetFlags(SyncFlags flags, const QTime& now, double clockCorrection, bool addressShown,
                     bool active);

} // namespace vt::status
