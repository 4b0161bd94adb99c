/*
 * Pure conversions used by the publishing cycle. Several functions rewrite a page by replacing
 * marked links with addresses for the current host. Several others cut a publishing address into
 * host, path and file name, and one reads back the host that a fetched page shows. The rest build
 * the status stamps and the address file's text. A single file-scope interval, bounded by its
 * setter, is what armTimer1 starts Timer1 with.
 */
#include "publish/cycle/rules.h"

#include <QLocale>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vt::publish {

namespace {

// Only the lengths of these two texts are used, as the number of bytes that resolvedAddress drops
// from a destination.
constexpr std::string_view kHttpPlaceholder = "http://MY_COMPUTER";
constexpr std::string_view kFtpPlaceholder = "ftp://MY_COMPUTER";

// Time of day moved by a fraction of a day, wrapped into one day.
QTime correctedTime(const QDateTime& now, double clockCorrection) {
    const QTime t = now.time();
    // Seconds into the day plus the correction; e.g. 23:59:30 with a correction of 1/2880 day (30
    // s) gives 86400, which wraps to 00:00:00.
    const double shifted = t.msecsSinceStartOfDay() / 1000.0 + clockCorrection * 86400.0;
    // The small tolerance keeps a value such as 59.9999999 from a rounded correction from being
    // floored one second short.
    long long secs = static_cast<long long>(std::floor(shifted + 1e-6));
    secs %= 86400;
    // A negative correction can push the time below midnight; C++ % keeps the sign, so it is
    // brought back into the day.
    if (secs < 0)
        secs += 86400;
    return QTime(0, 0).addSecs(static_cast<int>(secs));
}

} // namespace

Result<std::string> resolvedAddress(std::string_view myLink, std::string_view host) {
    std::string_view scheme;
    std::size_t cut = 0;
    if (!myLink.empty() && myLink.front() == 'h') {
        scheme = "http://";
        cut = kHttpPlaceholder.size();
    } else if (!myLink.empty() && myLink.front() == 'f') {
        scheme = "ftp://";
        cut = kFtpPlaceholder.size();
    }
    // With neither scheme, cut stays 0 and the result is host followed by the whole destination.
    if (myLink.size() < cut)
        return fail("The destination " + std::string(myLink) + " is shorter than its placeholder.");
    std::string out;
    out.reserve(scheme.size() + host.size() + myLink.size() - cut);
    out.append(scheme).append(host).append(myLink.substr(cut));
    return out;
}

Result<std::string> rewritePage(std::string_view page, const std::vector<MarkedLink>& links,
                                std::string_view host) {
    std::string out;
    out.reserve(page.size() + links.size() * (host.size() + 16));
    // Every link must start at or after copied, so links have to come in ascending order without
    // overlap.
    std::size_t copied = 0; // bytes of the page already placed in out
    for (const MarkedLink& link : links) {
        // Compared without adding: a crafted catalogue may hold values near the 64-bit limit,
        // whose sum would overflow.
        if (link.start < 1 || link.length < 0 ||
            static_cast<std::uint64_t>(link.start - 1) < copied ||
            static_cast<std::uint64_t>(link.start - 1) > page.size() ||
            static_cast<std::uint64_t>(link.length) >
                page.size() - static_cast<std::uint64_t>(link.start - 1))
            return fail("A marked link at position " + std::to_string(link.start) +
                        " lies outside the page or overlaps another.");
        const auto from = static_cast<std::size_t>(link.start - 1);
        Result<std::string> address = resolvedAddress(link.myLink, host);
        if (!address)
            return address.error();
        // E.g. page "ab0123456cd" with a link at start 3, length 7: "ab" is copied, then the
        // address, copied becomes 9, and "cd" follows at the end.
        out.append(page.substr(copied, from - copied));
        out.append(*address);
        copied = from + static_cast<std::size_t>(link.length);
    }
    out.append(page.substr(copied));
    return out;
}

std::optional<AddressParts> splitAddress(std::string_view address) {
    if (address.size() < 8)
        return std::nullopt;
    const std::size_t slash = address.find('/', 7);
    if (slash == std::string_view::npos)
        return std::nullopt;
    return AddressParts{std::string(address.substr(7, slash - 7)),
                        std::string(address.substr(slash))};
}

std::string remoteFileName(std::string_view address) {
    // An address ending in "/" gives an empty name; one without "/" is the name itself.
    const std::size_t slash = address.rfind('/');
    return std::string(slash == std::string_view::npos ? address : address.substr(slash + 1));
}

std::string uploadPath(std::string_view startFolder, std::string_view subfolder,
                       std::string_view fileName) {
    // E.g. "/www", "pages", "a.html" gives "/www/pages/a.html"; an empty subfolder gives
    // "/www/a.html".
    std::string path(startFolder);
    path += '/';
    if (!subfolder.empty()) {
        path += subfolder;
        path += '/';
    }
    path += fileName;
    return path;
}

bool fetchFailed(bool ok, std::string_view text) {
    return !ok || text.empty() || text == "\r" || text == "\n";
}

std::uint64_t pageCheckBound(std::int64_t linkStart) {
    // The added amount is 16 << 20 = 16777216 bytes, and a negative start counts as 0.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(linkStart, 0)) +
           (std::uint64_t(16) << 20);
}

std::string shownHost(std::string_view page, std::int64_t linkStart) {
    // linkStart is 1-based, so used as a 0-based index it names the byte just after the link's
    // first one.
    const std::size_t from = linkStart < 0 ? 0 : static_cast<std::size_t>(linkStart);
    if (from > page.size())
        return {};
    const std::size_t mark = page.find("://", from);
    if (mark == std::string_view::npos)
        return {};
    const std::size_t begin = mark + 3;
    if (begin >= page.size())
        return {};
    // Searching from begin + 1 means a "/" right after "://" is not taken as the end of the host.
    const std::size_t end = page.find('/', begin + 1);
    std::string_view hostText =
        page.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    // "[2001:db8::10]:8080": an IPv6 host ends at its closing bracket.
    const std::size_t colon =
        hostText.starts_with('[') && hostText.find(']') != std::string_view::npos
            ? hostText.find(']') + 1
            : hostText.find(':');
    if (colon != std::string_view::npos)
        hostText = hostText.substr(0, colon);
    return std::string(hostText);
}

QString stampText(const QDateTime& now, double clockCorrection) {
    // The C locale keeps month and day names in English whatever the system locale; the date is
    // that of now even when the corrected time wraps past midnight.
    const QLocale c = QLocale::c();
    return c.toString(now.date(), QStringLiteral("dd MMM yyyy")) + QStringLiteral("  /  ") +
           correctedTime(now, clockCorrection).toString(QStringLiteral("HH:mm:ss"));
}

QString changeStampText(const QDateTime& now) {
    return stampText(now, 0);
}

QString longStampText(const QDateTime& now, double clockCorrection) {
    const QLocale c = QLocale::c();
    return c.toString(now.date(), QStringLiteral("dddd, dd MMMM yyyy")) + QStringLiteral("   ") +
           correctedTime(now, clockCorrection).toString(QStringLiteral("HH:mm:ss"));
}

QString longTimeFormat(const QLocale& locale) {
    // Qt's long time format ends (or starts) with the time-zone name ("t"); the address file's
    // time line is the time alone. Quoted literals are kept as they are.
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false, skipBlank = false;
    // E.g. "h:mm:ss AP t": the "t" drops the blank already written, giving "h:mm:ss AP"; with "t
    // h:mm" nothing is written yet, so skipBlank drops the blank that follows instead.
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'\'') {
            quoted = !quoted;
            out += c;
            skipBlank = false;
            continue;
        }
        if (!quoted && c == u't') {
            // A run such as "tttt" counts as one name and is dropped whole.
            while (i + 1 < format.size() && format[i + 1] == u't')
                ++i;
            // The blank that separated the name from the time goes with it.
            if (!out.isEmpty() && out.back().isSpace())
                out = out.trimmed();
            else
                skipBlank = true;
            continue;
        }
        if (skipBlank && c.isSpace())
            continue;
        skipBlank = false;
        out += c;
    }
    return out.trimmed();
}

std::string addressFileText(const QString& ip, const QString& host, const QDateTime& now,
                            const QLocale& locale) {
    // The date uses the C locale, while the time uses the given locale's own long format.
    const QString date = QLocale::c().toString(now.date(), QStringLiteral("dddd, dd MMM yyyy"));
    const QString time = locale.toString(now.time(), longTimeFormat(locale));
    const QString text = ip + QStringLiteral("\r\n") + host + QStringLiteral("\r\n") + date +
                         QStringLiteral("\r\n") + time.trimmed() + QStringLiteral("\r\n");
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

namespace {
// Shared by every caller in the process; armTimer1 reads it each time it starts Timer1.
int timer1Interval = 60000;
} // namespace

int timer1IntervalMs() {
    return timer1Interval;
}

bool setTimer1IntervalMs(long ms) {
    // Both bounds are allowed: 1000 and 3600000 are taken.
    if (ms < 1000 || ms > 3600000)
        return false;
    timer1Interval = static_cast<int>(ms);
    return true;
}

} // namespace vt::publish
