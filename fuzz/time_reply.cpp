// The time server's answer (RFC 868) and the time-of-day reading the clock display applies to
// the texts made from it: any bytes read into a time inside the counter's window, the counter
// value survives the way back, and the "hh:mm:ss" text of the answer's time reads back as the
// same fraction of a day. Any text given to the time-of-day reading yields a fraction in [0, 1)
// or nothing.
#include "clock/clock.h"
#include "fuzz/check.h"
#include "outside/timeclient/rfc868.h"

#include <cstdio>
#include <ctime>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto value = vt::timeproto::parseAnswer(bytes);
    VT_FUZZ_CHECK(value.has_value() == (size >= 4));
    if (value) {
        VT_FUZZ_CHECK(*value == (std::uint32_t(data[0]) << 24 | std::uint32_t(data[1]) << 16 |
                                 std::uint32_t(data[2]) << 8 | std::uint32_t(data[3])));
        const std::int64_t unix = vt::timeproto::unixFromTimeValue(*value);
        // 1968-01-20 03:14:08 to 2104-02-26 09:42:23 UTC.
        VT_FUZZ_CHECK(unix >= -61505152 && unix <= 4233686543);
        VT_FUZZ_CHECK(vt::timeproto::timeValueFromUnix(unix) == *value);

        const time_t tt = static_cast<time_t>(unix);
        std::tm utc{};
        VT_FUZZ_CHECK(gmtime_r(&tt, &utc) != nullptr);
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
        const auto day = vt::clocksync::timeOfDayValue(text);
        VT_FUZZ_CHECK(day.has_value());
        const std::int64_t secondOfDay = ((unix % 86400) + 86400) % 86400;
        VT_FUZZ_CHECK(*day == static_cast<double>(secondOfDay) / 86400.0);
    }
    if (size <= 64) {
        const auto day = vt::clocksync::timeOfDayValue(bytes);
        if (day)
            VT_FUZZ_CHECK(*day >= 0.0 && *day < 1.0);
    }
    return 0;
}
