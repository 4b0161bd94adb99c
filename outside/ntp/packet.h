// NTP packets (RFC 5905) as a client writes and reads them, and the rules (those of SNTP, RFC
// 4330) that decide whether an answer may be used. Pure functions: bytes in, values out.
//
// Header, 48 bytes, big-endian:
//   0      LI (2 bits: leap indicator, 3 = unsynchronised), VN (3 bits: version), Mode (3 bits)
//   1      stratum (0: kiss-o'-death, 1 primary, 2-15 secondary, 16 unsynchronised)
//   2      poll (log2 s), 3 precision (log2 s, signed)
//   4-7    root delay, 8-11 root dispersion (seconds in 16.16 fixed point)
//   12-15  reference id (a kiss code's four ASCII letters when stratum is 0)
//   16-23  reference, 24-31 origin, 32-39 receive, 40-47 transmit timestamp
// Then extension fields (RFC 7822): type (2), length of the whole field (2), body, padded to a
// multiple of 4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::ntp {

// Seconds from 1900-01-01 (the start of NTP era 0) to 1970-01-01.
inline constexpr std::int64_t kEraOffset = 2208988800;
inline constexpr std::size_t kHeaderSize = 48;
// The largest answer read; a longer datagram is refused whole.
inline constexpr std::size_t kMaxPacket = 2048;
// RFC 5905's largest usable root distance (root delay / 2 + root dispersion), in seconds.
inline constexpr double kMaxRootDistance = 1.5;

// A 64-bit NTP timestamp: seconds since 1900 modulo 2^32 above, the fraction of a second below.
using Timestamp = std::uint64_t;

// The timestamp of a time in nanoseconds since 1970 (UTC).
Timestamp timestampFromUnixNs(std::int64_t unixNs);
// The time of a timestamp in nanoseconds since 1970, in the era (2^32 s) nearest pivotUnixNs.
std::int64_t unixNsFromTimestamp(Timestamp t, std::int64_t pivotUnixNs);
// a - b in nanoseconds, for timestamps less than 68 years apart (across an era's wrap too).
std::int64_t differenceNs(Timestamp a, Timestamp b);

enum Mode : int { kModeClient = 3, kModeServer = 4 };

struct Header {
    int leap = 0;
    int version = 4;
    int mode = kModeClient;
    int stratum = 0;
    int poll = 0;
    int precision = 0;
    std::uint32_t rootDelay = 0;      // 16.16 seconds
    std::uint32_t rootDispersion = 0; // 16.16 seconds
    std::uint32_t referenceId = 0;
    Timestamp reference = 0, origin = 0, receive = 0, transmit = 0;
    friend bool operator==(const Header&, const Header&) = default;
};

// The 48 header bytes.
std::string encodeHeader(const Header& h);
// A client's request (version 4, mode 3) carrying transmit as its transmit timestamp.
std::string clientRequest(Timestamp transmit);

// One extension field: its type, its body (all bytes after the field's own four, padding
// included) and where the whole field starts and how long it is within the packet read.
struct ExtensionField {
    std::uint16_t type = 0;
    std::string_view body;
    std::size_t offset = 0;
    std::size_t length = 0;
};

// Extension fields of bytes[from..]: nullopt unless they are a whole sequence of fields, each at
// least 4 bytes long (header included), a multiple of 4, and within the bytes.
std::optional<std::vector<ExtensionField>> parseFields(std::string_view bytes, std::size_t from);
// Appends a field: type, length, body, zeros up to a multiple of 4 and at least minLength bytes.
void appendField(std::string& packet, std::uint16_t type, std::string_view body,
                 std::size_t minLength = 16);

struct Packet {
    Header header;
    // The fields after the header when they form a whole sequence (views into the bytes read).
    std::vector<ExtensionField> fields;
    // False when bytes follow the header that are not a sequence of fields (a legacy MAC, say).
    bool fieldsWhole = true;
};
// Reads a packet: nullopt when it is shorter than the header or longer than kMaxPacket.
std::optional<Packet> parsePacket(std::string_view bytes);

// The four letters of a kiss code (stratum 0), non-printable bytes as '?'.
std::string kissCode(const Header& h);

// What an answer to a request is.
enum class Verdict {
    Usable,
    NotOurs,        // not a server's answer to the request sent (mode, origin): keep waiting
    KissOfDeath,    // stratum 0: the server says why it gives no time (kissCode)
    Unsynchronised, // leap indicator 3 or stratum 16 and above
    NoTime,         // a zero receive or transmit timestamp
    TooFar,         // the root distance passes kMaxRootDistance
};
struct Check {
    Verdict verdict = Verdict::Usable;
    std::string reason; // for the log; empty when usable
};
// Checks an answer against the transmit timestamp of the request it should answer.
Check checkAnswer(const Header& answer, Timestamp sentTransmit);

// One measurement: the clock's offset from the server's ((T2 - T1) + (T3 - T4)) / 2 and the
// round-trip delay (T4 - T1) - (T3 - T2), in nanoseconds. T1 and T4 are the client's send and
// receive times, T2 and T3 the server's.
struct Sample {
    std::int64_t offsetNs = 0;
    std::int64_t delayNs = 0;
};
Sample sampleOf(Timestamp t1, Timestamp t2, Timestamp t3, Timestamp t4);
// The index of the sample with the least delay (the first of equals); nullopt for none.
std::optional<std::size_t> leastDelay(const std::vector<Sample>& samples);

} // namespace vt::ntp
