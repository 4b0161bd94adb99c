// The data-to-data rules of the publishing cycle: the page rewrite, the address split, the host
// that a published page shows, and the texts that the cycle writes (status times, the address
// file). Pages are bytes: positions and lengths count bytes of the stored text, 1-based.
#pragma once

#include "outside/result.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::publish {

// One marked link of a page: where its address stands in the stored text and what replaces it.
struct MarkedLink {
    std::int64_t start = 0;  // 1-based position of the address's first byte
    std::int64_t length = 0; // bytes of the original address
    std::string myLink;      // destination with the placeholder host, e.g. http://MY_COMPUTER:80/x
};

// The destination with its placeholder resolved: "http://" or "ftp://" (after a leading "h" or
// "f"), then host, then what follows the placeholder; any other destination is host followed by
// the whole destination. Fails for an "h"/"f" destination shorter than its placeholder prefix.
[[nodiscard]] Result<std::string> resolvedAddress(std::string_view myLink, std::string_view host);

// The page with every marked link's address replaced by its resolved destination; the bytes
// between links are kept as they are. Links come in ascending start order; they must lie inside
// the page and must not overlap (else an error, nothing is produced). Time is linear in the page
// size plus the total size of the destinations.
[[nodiscard]] Result<std::string>
rewritePage(std::string_view page, const std::vector<MarkedLink>& links, std::string_view host);

// A publishing address cut after its seven-character scheme: host from the 8th character up to
// the first "/" from there, path from that "/" to the end.
struct AddressParts {
    std::string host;
    std::string path;
};
// nullopt when no "/" follows the 8th character (the address cannot be split).
std::optional<AddressParts> splitAddress(std::string_view address);

// The name of the published file: the part of the address after its last "/".
std::string remoteFileName(std::string_view address);

// The remote path of an upload: the login's start folder, "/", the subfolder with a "/" added
// when it is not empty, and the file name.
std::string uploadPath(std::string_view startFolder, std::string_view subfolder,
                       std::string_view fileName);

// Whether a fetch counts as failed: not ok, no bytes, or a lone CR or a lone LF.
bool fetchFailed(bool ok, std::string_view text);

// How the page check's fetch of a published page ended.
enum class PageAnswer {
    Page,     // the page's text (its beginning, when the page is longer than the check's bound)
    NotPage,  // the server answered with a status other than 2xx: the published page is not
              // current (a page just added is not on the server yet)
    NoAnswer, // no answer at all (no connection, TLS failure, stall, cut): nothing is decided
};

// How much of a published page the check reads: its first marked link's position (0 when it
// has none) and 16 MiB beyond, room for the link wherever the page moved it.
std::uint64_t pageCheckBound(std::int64_t linkStart);

// The host that a fetched page shows in its first marked link: after the first "://" at or
// after byte linkStart + 1 (linkStart 0 = the page has no marked link) up to the next "/" found
// from the second byte after it, then cut at its first ":". Empty when the page has no "://"
// there; runs to the end of the page when no "/" follows. A host in brackets (IPv6) is cut
// after its closing bracket instead.
std::string shownHost(std::string_view page, std::int64_t linkStart);

// "dd mmm yyyy  /  hh:mm:ss" with the time of day moved by the clock correction (a fraction of
// a day), as the status panel shows last checks and updates.
QString stampText(const QDateTime& now, double clockCorrection);

// "dd mmm yyyy  /  hh:mm:ss" without correction (the time of an address change).
QString changeStampText(const QDateTime& now);

// "dddd, dd mmmm yyyy   hh:mm:ss" (three blanks) with the corrected time, as the change
// notification shows the time of a save.
QString longStampText(const QDateTime& now, double clockCorrection);

// The locale's long time format without its time-zone name ("h:mm:ss AP" for English).
QString longTimeFormat(const QLocale& locale);

// The address file's four CR LF lines: address, host name, the date as "dddd, dd mmm yyyy"
// and the time alone in the locale's long time format.
std::string addressFileText(const QString& ip, const QString& host, const QDateTime& now,
                            const QLocale& locale = QLocale::system());

// The activation timer's interval: one minute, unless a test program set another.
int timer1IntervalMs();
// Test-only entry point (the program never calls it): the activation timer's interval in
// whole milliseconds, 1000 to 3600000; other values are refused (false) and change nothing.
bool setTimer1IntervalMs(long ms);

} // namespace vt::publish
