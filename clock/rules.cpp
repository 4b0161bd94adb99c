/*
 * Holds the arithmetic behind clock sync, where times of day are fractions of a day (noon is 0.5)
 * and offsets between clocks are whole seconds. Parsing accepts 12- or 24-hour text and rejects
 * out-of-range parts with nullopt.
 */
#include "clock/clock.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cmath>

namespace vt::clocksync {

int pickServerIndex(double random01) {
    // A draw in [0, 1) maps onto slots 1 to 37: 0.0 gives 1, and 0.99 gives 37.63, truncated to
    // 37.
    int i = static_cast<int>(37.0 * random01 + 1.0);
    // A generator that returns exactly 1.0 (or a rounding slip) never reaches slot 38.
    return std::clamp(i, 1, 37);
}

std::optional<double> timeOfDayValue(std::string_view text) {
    static const QRegularExpression re(
        QStringLiteral("^\\s*(\\d{1,2}):(\\d{2})(?::(\\d{2}))?\\s*(AM|PM)?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    if (!m.hasMatch())
        return std::nullopt;
    int h = m.captured(1).toInt();
    const int min = m.captured(2).toInt();
    const int s = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
    const QString half = m.captured(4).toUpper();
    if (!half.isEmpty()) {
        if (h < 1 || h > 12)
            return std::nullopt;
        // 12 AM becomes hour 0 and 12 PM stays 12: "12:30 AM" gives 0 and "1:05 PM" gives 13.
        h = (h % 12) + (half == QLatin1String("PM") ? 12 : 0);
    }
    if (h > 23 || min > 59 || s > 59)
        return std::nullopt;
    // "8:30 PM" gives (20*3600 + 30*60) / 86400 = 73800 / 86400, about 0.854.
    return (h * 3600 + min * 60 + s) / 86400.0;
}

double timeOfDayValue(const QTime& time) {
    return time.msecsSinceStartOfDay() / 86400000.0;
}

QDate greenwichDate(const QDate& today, double gmtOffset) {
    // Only an offset beyond half a day either way moves the date by one day; from -0.5 to 0.5 the
    // local date is kept.
    if (gmtOffset < 0 && std::fabs(gmtOffset) > 0.5)
        return today.addDays(1);
    if (gmtOffset > 0 && std::fabs(gmtOffset) > 0.5)
        return today.addDays(-1);
    return today;
}

bool isLargeStep(std::int64_t offsetSeconds) {
    return offsetSeconds > kLargeStepSeconds || offsetSeconds < -kLargeStepSeconds;
}

bool offsetsAgree(std::int64_t first, std::int64_t second) {
    const std::int64_t d = first > second ? first - second : second - first;
    return d <= kAgreementSeconds;
}

double clockCorrection(double serverLocal, double computerNow) {
    double d = serverLocal - computerNow;
    // Wraps the difference into (-0.5, 0.5], so a server at 23:59 against a computer at 00:01
    // gives about -0.0014, two minutes back rather than nearly a whole day forward.
    while (d > 0.5)
        d -= 1.0;
    while (d <= -0.5)
        d += 1.0;
    return d;
}

} // namespace vt::clocksync
