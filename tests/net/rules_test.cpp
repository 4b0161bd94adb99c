// Pure rules of the network parts: the Time protocol's counter, the time-server table and
// pick, time-of-day texts, the Greenwich date, the clock correction, FTP addresses and the
// HTTP request line.
#include "clock/clock.h"
#include "outside/ftp/ftp_client.h"
#include "outside/timeclient/rfc868.h"
#include "sync/remote/remote.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace {

using namespace vt;

// The counter counts seconds from 1900, so 2208988800 is the Unix epoch. The cases show the
// reading rule: values from 0x80000000 up fall in the era that starts in 1900, and values below it
// fall in the era after the 2036 wrap. For example, 0x00000000 gives 4294967296 - 2208988800 =
// 2085978496. Each case is checked in both directions, so the two conversions must invert each
// other over the whole window.
TEST(TimeProtocol, CounterReadAcrossTheWrapOf2036) {
    struct Case {
        std::uint32_t value;
        std::int64_t unix;
    };
    const Case cases[] = {
        {2208988800u, 0},          // 1970-01-01
        {0xE5A4A12Eu, 1643782830}, // 2022-02-02 06:20:30
        {0x80000000u, -61505152},  // 1968-01-20 03:14:08, the earliest read
        {0xFFFFFFFFu, 2085978495}, // 2036-02-07 06:28:15, the last before the wrap
        {0x00000000u, 2085978496}, // 2036-02-07 06:28:16, the wrap itself
        {0x00000001u, 2085978497},
        {0x7FFFFFFFu, 4233462143}, // 2104-02-26 09:42:23, the latest read
    };
    for (const auto& c : cases) {
        EXPECT_EQ(timeproto::unixFromTimeValue(c.value), c.unix) << std::hex << c.value;
        EXPECT_EQ(timeproto::timeValueFromUnix(c.unix), c.value) << std::hex << c.value;
    }
}

// The first four bytes are read most significant first, as 0x83AA7E80 shows. Fewer than four bytes
// give no value, and bytes after the fourth are ignored.
TEST(TimeProtocol, AnswerNeedsFourBytes) {
    EXPECT_FALSE(timeproto::parseAnswer(""));
    EXPECT_FALSE(timeproto::parseAnswer(std::string("\x01\x02\x03", 3)));
    EXPECT_EQ(timeproto::parseAnswer(std::string("\x83\xAA\x7E\x80", 4)), 0x83AA7E80u);
    EXPECT_EQ(timeproto::parseAnswer(std::string("\x00\x00\x00\x01zz", 6)), 1u);
}

// Slots 0 and 38 exist and hold empty names, while -1 and 39 throw.
TEST(TimeServers, ThirtySevenNamesBetweenTwoEmptySlots) {
    EXPECT_EQ(clocksync::timeServerName(0), "");
    EXPECT_EQ(clocksync::timeServerName(38), "");
    std::set<std::string> names;
    for (int i = 1; i <= 37; ++i) {
        const std::string n = clocksync::timeServerName(i);
        EXPECT_FALSE(n.empty()) << i;
        // A name without spaces fits on a single hosts-file line, which is how the window tests
        // send every slot to their own time service.
        EXPECT_EQ(n.find(' '), std::string::npos) << n;
        names.insert(n);
    }
    EXPECT_EQ(names.size(), 37u);
    EXPECT_THROW((void)clocksync::timeServerName(-1), std::out_of_range);
    EXPECT_THROW((void)clocksync::timeServerName(39), std::out_of_range);
}

// The cases fit an index of one plus the whole part of r times 37. For example, 0.5 gives 18.5, so
// 19, and 1/37 already reaches 2. An r of exactly 1 is still held at 37.
TEST(TimeServers, PickIsUniformOverOneToThirtySeven) {
    struct Case {
        double r;
        int index;
    };
    const Case cases[] = {{0.0, 1},          {1.0 / 37 - 1e-12, 1}, {1.0 / 37, 2},
                          {0.5, 19},         {36.0 / 37, 37},       {0.999999999999, 37},
                          {1.0, 37} /* a generator that reaches 1 still stays inside */};
    for (const auto& c : cases)
        EXPECT_EQ(clocksync::pickServerIndex(c.r), c.index) << c.r;
    // Every slot gets the same share of [0, 1).
    int hits[39] = {};
    // 37000 evenly spaced midpoints of [0, 1) must put exactly 1000 in each slot and none in 0 or
    // 38.
    for (int k = 0; k < 37 * 1000; ++k)
        ++hits[clocksync::pickServerIndex((k + 0.5) / (37 * 1000.0))];
    EXPECT_EQ(hits[0], 0);
    EXPECT_EQ(hits[38], 0);
    for (int i = 1; i <= 37; ++i)
        EXPECT_EQ(hits[i], 1000) << i;
}

// The value is a fraction of a day, hence the product with 86400. 12 AM is midnight, seconds may
// be omitted and outer spaces are ignored. Hour 24, a PM hour above 12, minute 60 and text that is
// no time give no value.
TEST(TimeOfDay, TextsThatAreTimesOfDay) {
    struct Case {
        const char* text;
        std::optional<int> seconds;
    };
    const Case cases[] = {
        {"00:00:00", 0},
        {"23:59:59", 86399},
        {"7:05", 7 * 3600 + 300},
        {"12:00:00 AM", 0},
        {"12:30:00 pm", 45000},
        {"1:00:00 PM", 13 * 3600},
        {" 06:28:16 ", 23296},
        {"24:00:00", {}},
        {"13:00 PM", {}},
        {"12:60", {}},
        {"", {}},
        {"noon", {}},
    };
    for (const auto& c : cases) {
        const auto v = clocksync::timeOfDayValue(std::string_view(c.text));
        ASSERT_EQ(v.has_value(), c.seconds.has_value()) << c.text;
        if (v) {
            EXPECT_NEAR(*v * 86400, *c.seconds, 1e-6) << c.text;
        }
    }
}

// x is Greenwich time minus local time, as a day fraction. For example, 01:30 against 20:30 gives
// about -0.79, which is the next day, and 21:30 against 00:30 gives 0.875, the previous day.
// Exactly 0.5 keeps today.
TEST(GreenwichDate, NextOrPreviousDayAcrossMidnight) {
    const QDate today(2026, 12, 6);
    struct Case {
        const char* what;
        const char* gmt;
        const char* local;
        QDate expected;
    };
    const Case cases[] = {
        {"west of Greenwich late in the evening", "01:30:00", "20:30:00", today.addDays(1)},
        {"east of Greenwich just after midnight", "21:30:00", "00:30:00", today.addDays(-1)},
        {"west, same day", "15:00:00", "10:00:00", today},
        {"east, same day", "10:00:00", "13:00:00", today},
        {"Greenwich itself", "12:00:00", "12:00:00", today},
        {"exactly half a day apart", "18:00:00", "06:00:00", today},
    };
    for (const auto& c : cases) {
        const double x = *clocksync::timeOfDayValue(std::string_view(c.gmt)) -
                         *clocksync::timeOfDayValue(std::string_view(c.local));
        EXPECT_EQ(clocksync::greenwichDate(today, x), c.expected) << c.what;
    }
    // The shift crosses the year boundary in both directions.
    EXPECT_EQ(clocksync::greenwichDate(QDate(2026, 12, 31), -0.8), QDate(2027, 1, 1));
    EXPECT_EQ(clocksync::greenwichDate(QDate(2027, 1, 1), 0.8), QDate(2026, 12, 31));
}

// The correction is server minus computer, taken the short way round midnight. For example, 2 s
// past midnight against 2 s before it gives +4 s, not almost minus one day.
TEST(ClockCorrection, SmallAcrossMidnight) {
    const double s = 1.0 / 86400;
    struct Case {
        double server, computer, expected;
    };
    const Case cases[] = {
        {0.5, 0.5, 0},
        {0.5 + 3 * s, 0.5, 3 * s},
        {0.5 - 3 * s, 0.5, -3 * s},
        {2 * s, 1 - 2 * s, 4 * s},  // server just past midnight, computer just before
        {1 - 2 * s, 2 * s, -4 * s}, // the other way round
    };
    for (const auto& c : cases)
        EXPECT_NEAR(clocksync::clockCorrection(c.server, c.computer), c.expected, 1e-9);
}

// The field is trimmed, defaults to ftp, and has its scheme lowercased and its port kept. Any path
// or user part is dropped. Schemes other than ftp, ftps and sftp give empty text.
TEST(FtpAddresses, ServerFieldGivesTheProtocol) {
    struct Case {
        const char* field;
        const char* url;
    };
    const Case cases[] = {
        {"ftp.example.test", "ftp://ftp.example.test"},
        {" ftp.example.test ", "ftp://ftp.example.test"},
        {"192.0.2.10", "ftp://192.0.2.10"},
        {"ftp://ftp.example.test/", "ftp://ftp.example.test"},
        {"FTPS://secure.example.test", "ftps://secure.example.test"},
        {"sftp://shell.example.test:2222", "sftp://shell.example.test:2222"},
        {"ftp.example.test/some/folder", "ftp://ftp.example.test"},
        {"user:secret@ftp.example.test", "ftp://ftp.example.test"}, // never a credential
        {"http://www.example.test", ""},
        {"file:///etc/passwd", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ftp::serverUrl(c.field), c.url) << c.field;
}

// Each part is encoded on its own, so slashes stay. With false, the leading slash becomes %2F,
// which in an ftp URL counts from the server's root.
TEST(FtpAddresses, PathsAreEncodedPartByPart) {
    EXPECT_EQ(ftp::urlPath("/pub/page.html", false), "/%2Fpub/page.html");
    EXPECT_EQ(ftp::urlPath("/home/u/my page#1.html", false), "/%2Fhome/u/my%20page%231.html");
    EXPECT_EQ(ftp::urlPath("/home/u/a?b", true), "/home/u/a%3Fb");
}

// No version or headers follow the path: "GET " (4 bytes), the 14-byte path and CRLF (2 bytes)
// make 20.
TEST(RemoteFetch, RequestIsTheBareGetLine) {
    const std::string r = remote::requestLine("/dir/page.html");
    EXPECT_EQ(r, "GET /dir/page.html\r\n");
    EXPECT_EQ(r.size(), 20u);
}

} // namespace
