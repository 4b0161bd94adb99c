/*
 * Turns the window state and the clock into display texts and flag resets; every clock function
 * goes through shiftedSeconds, which adds a day fraction, rounded to whole seconds, to the whole
 * seconds of now and wraps the sum into a single day.
 */
#include "app/status_rules.h"

#include <QLocale>

#include <cmath>

namespace vt::status {
namespace {
constexpr int kDaySeconds = 24 * 60 * 60;

int shiftedSeconds(const QTime& now, double dayFraction) {
    const long long shift = std::llround(dayFraction * kDaySeconds);
    long long s = (now.msecsSinceStartOfDay() / 1000 + shift) % kDaySeconds;
    // C++ % keeps the sign of the left side, so at 03:00:00 with -0.25 of a day the sum -10800
    // stays negative; adding a day makes it 75600, 21:00:00.
    if (s < 0)
        s += kDaySeconds;
    return static_cast<int>(s);
}
} // namespace

QString caption(bool minimized, bool online, const QString& currentIp) {
    if (minimized)
        return online ? QStringLiteral(" ") + currentIp : QStringLiteral(" VT - Offline");
    return online ? QStringLiteral(" Vantora - Active [") + currentIp + QStringLiteral("]")
                  : QStringLiteral(" Vantora - Offline");
}

QString longDate(const QDate& date) {
    return QLocale::c().toString(date, QStringLiteral("dddd, dd MMMM yyyy"));
}

QString shiftedTime(const QTime& now, double dayFraction) {
    return QTime(0, 0)
        .addSecs(shiftedSeconds(now, dayFraction))
        .toString(QStringLiteral("hh:mm:ss"));
}

int shiftedHour(const QTime& now, double dayFraction) {
    return shiftedSeconds(now, dayFraction) / 3600;
}

SyncFlags resetFlags(SyncFlags flags, const QTime& now, double clockCorrection, bool addressShown,
                     bool active) {
    if (now.minute() == 0 && addressShown && active)
        flags.hourDone = false;
    if (now.hour() == 0 || shiftedHour(now, clockCorrection) == 0)
        flags.dayDone = false;
    return flags;
}

} // namespace vt::status
