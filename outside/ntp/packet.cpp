/*
 * Converts between Unix nanoseconds and NTP 32.32 timestamps, writes and reads the 48-byte
 * big-endian header and the extension fields after it, and judges an answer and its four
 * timestamps. The big-endian byte helpers below serve both directions: parsePacket reads the
 * header at fixed offsets and then hands the rest to parseFields at kHeaderSize, while checkAnswer
 * and sampleOf work only on decoded values. Nothing is kept between calls.
 */
#include "outside/ntp/packet.h"

namespace vt::ntp {
namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;

// No bound check: the caller must have four bytes at b[at] and after it.
std::uint32_t get32(std::string_view b, std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(b[at])) << 24 |
           std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8 |
           std::uint32_t(static_cast<unsigned char>(b[at + 3]));
}

std::uint16_t get16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) << 8 |
                                      static_cast<unsigned char>(b[at + 1]));
}

Timestamp get64(std::string_view b, std::size_t at) {
    return Timestamp(get32(b, at)) << 32 | get32(b, at + 4);
}

void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xff));
}

void put64(std::string& out, Timestamp v) {
    put32(out, static_cast<std::uint32_t>(v >> 32));
    put32(out, static_cast<std::uint32_t>(v));
}

double seconds1616(std::uint32_t v) {
    return static_cast<double>(v) / 65536.0;
}

} // namespace

Timestamp timestampFromUnixNs(std::int64_t unixNs) {
    std::int64_t s = unixNs / kNsPerSecond;
    std::int64_t ns = unixNs % kNsPerSecond;
    // C++ division truncates toward zero, so -1 ns first gives s = 0, ns = -1; this step makes it
    // s = -1, ns = 999999999, keeping the fraction non-negative.
    if (ns < 0) {
        ns += kNsPerSecond;
        --s;
    }
    // Modulo 2^32: the era is left to the reader, who knows roughly when it is.
    const auto seconds = static_cast<std::uint32_t>(static_cast<std::uint64_t>(s + kEraOffset));
    // ns is below 1e9, so ns << 32 stays under 2^62 and fits; 500000000 ns gives 0x80000000.
    const auto fraction =
        static_cast<std::uint32_t>((static_cast<std::uint64_t>(ns) << 32) / kNsPerSecond);
    return Timestamp(seconds) << 32 | fraction;
}

std::int64_t differenceNs(Timestamp a, Timestamp b) {
    // The wrapped difference read as signed 32.32 fixed point.
    const auto d = static_cast<std::int64_t>(a - b);
    // The product is taken in 128 bits because a 32.32 value near 2^63 times 1e9 would overflow
    // 64; 0x180000000 (1.5 s) gives 1500000000.
    return static_cast<std::int64_t>((static_cast<__int128>(d) * kNsPerSecond) >> 32);
}

std::int64_t unixNsFromTimestamp(Timestamp t, std::int64_t pivotUnixNs) {
    // Adding the signed difference to the pivot puts the result in whichever era lies within about
    // 68 years of the pivot.
    return pivotUnixNs + differenceNs(t, timestampFromUnixNs(pivotUnixNs));
}

std::string encodeHeader(const Header& h) {
    std::string out;
    out.reserve(kHeaderSize);
    // Masking keeps an out-of-range leap, version or mode from spilling into the neighbouring
    // bits.
    out.push_back(static_cast<char>((h.leap & 3) << 6 | (h.version & 7) << 3 | (h.mode & 7)));
    out.push_back(static_cast<char>(h.stratum & 0xff));
    out.push_back(static_cast<char>(h.poll & 0xff));
    out.push_back(static_cast<char>(h.precision & 0xff));
    put32(out, h.rootDelay);
    put32(out, h.rootDispersion);
    put32(out, h.referenceId);
    put64(out, h.reference);
    put64(out, h.origin);
    put64(out, h.receive);
    put64(out, h.transmit);
    return out;
}

std::string clientRequest(Timestamp transmit) {
    Header h;
    h.transmit = transmit;
    return encodeHeader(h);
}

std::optional<std::vector<ExtensionField>> parseFields(std::string_view bytes, std::size_t from) {
    std::vector<ExtensionField> fields;
    std::size_t at = from;
    while (at < bytes.size()) {
        // Fewer than four trailing bytes cannot hold a type and length, so the whole sequence is
        // refused.
        if (bytes.size() - at < 4)
            return std::nullopt;
        const std::size_t length = get16(bytes, at + 2);
        // The length counts the field's own four bytes; a length of 0 would never advance the
        // loop, and the last test keeps substr within the bytes.
        if (length < 4 || length % 4 != 0 || length > bytes.size() - at)
            return std::nullopt;
        fields.push_back({get16(bytes, at), bytes.substr(at + 4, length - 4), at, length});
        at += length;
    }
    return fields;
}

void appendField(std::string& packet, std::uint16_t type, std::string_view body,
                 std::size_t minLength) {
    // Rounds the field up to a multiple of 4: a 5-byte body gives (9 + 3) / 4 * 4 = 12, and an
    // empty body is raised to the default 16.
    std::size_t length = (4 + body.size() + 3) / 4 * 4;
    if (length < minLength)
        length = (minLength + 3) / 4 * 4;
    put16(packet, type);
    put16(packet, static_cast<std::uint16_t>(length));
    packet.append(body);
    packet.append(length - 4 - body.size(), '\0');
}

std::optional<Packet> parsePacket(std::string_view bytes) {
    // Refusing short datagrams here lets every fixed offset below read within bytes.
    if (bytes.size() < kHeaderSize || bytes.size() > kMaxPacket)
        return std::nullopt;
    Packet p;
    Header& h = p.header;
    const auto first = static_cast<unsigned char>(bytes[0]);
    h.leap = first >> 6;
    h.version = (first >> 3) & 7;
    h.mode = first & 7;
    h.stratum = static_cast<unsigned char>(bytes[1]);
    // Poll and precision are signed log2 seconds, so 0xFA reads as -6.
    h.poll = static_cast<signed char>(bytes[2]);
    h.precision = static_cast<signed char>(bytes[3]);
    h.rootDelay = get32(bytes, 4);
    h.rootDispersion = get32(bytes, 8);
    h.referenceId = get32(bytes, 12);
    h.reference = get64(bytes, 16);
    h.origin = get64(bytes, 24);
    h.receive = get64(bytes, 32);
    h.transmit = get64(bytes, 40);
    // Fields that do not parse leave the packet usable: only the header is then trusted, and
    // fieldsWhole tells the caller.
    if (auto fields = parseFields(bytes, kHeaderSize))
        p.fields = std::move(*fields);
    else
        p.fieldsWhole = false;
    return p;
}

std::string kissCode(const Header& h) {
    std::string code;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<char>((h.referenceId >> shift) & 0xff);
        code.push_back(c >= 0x20 && c < 0x7f ? c : '?');
    }
    return code;
}

Check checkAnswer(const Header& a, Timestamp sentTransmit) {
    // Mode and origin come first, so a packet that does not answer this request is never taken as
    // a kiss or a refusal for it.
    if (a.mode != kModeServer)
        return {Verdict::NotOurs, "not a server's answer (mode " + std::to_string(a.mode) + ")"};
    if (a.origin != sentTransmit)
        return {Verdict::NotOurs, "the answer's origin time is not the request's"};
    if (a.stratum == 0)
        return {Verdict::KissOfDeath, "kiss code " + kissCode(a)};
    if (a.leap == 3 || a.stratum >= 16)
        return {Verdict::Unsynchronised, "the server is not synchronised (leap " +
                                             std::to_string(a.leap) + ", stratum " +
                                             std::to_string(a.stratum) + ")"};
    if (a.receive == 0 || a.transmit == 0)
        return {Verdict::NoTime, "the answer carries no time"};
    // A root delay of 1 s (0x00010000) and a dispersion of 1 s give 0.5 + 1 = 1.5, which just
    // passes.
    if (seconds1616(a.rootDelay) / 2 + seconds1616(a.rootDispersion) > kMaxRootDistance)
        return {Verdict::TooFar, "the server is too far from its reference"};
    return {};
}

Sample sampleOf(Timestamp t1, Timestamp t2, Timestamp t3, Timestamp t4) {
    Sample s;
    // Each difference goes through differenceNs, so the four timestamps may straddle an era's
    // wrap.
    s.offsetNs = (differenceNs(t2, t1) + differenceNs(t3, t4)) / 2;
    s.delayNs = differenceNs(t4, t1) - differenceNs(t3, t2);
    return s;
}

std::optional<std::size_t> leastDelay(const std::vector<Sample>& samples) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (!best || samples[i].delayNs < samples[*best].delayNs)
            best = i;
    return best;
}

} // namespace vt::ntp
