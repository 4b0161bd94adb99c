// The pure rules of NTP and NTS: timestamps across the 2036 wrap, the four-timestamp offset and
// delay, the answer checks, extension fields, the key-exchange records, AES-SIV against RFC 5297's
// vectors, an authenticated request and answer built and opened both ways; and the rules of the
// clock part: server entries, the [clock] settings, the millisecond texts, the kept-by rule.
#include "clock/clock.h"
#include "outside/ntp/nts.h"
#include "outside/ntp/packet.h"
#include "outside/timeclient/clock_settings.h"
#include "outside/timeclient/system_clock.h"

#include <gtest/gtest.h>

#include <sys/timex.h>

namespace {

using namespace vt;

// One second in nanoseconds; the NTP functions here take and return signed nanoseconds since the
// Unix epoch.
constexpr std::int64_t kS = 1000000000;

// Turns a hex text into its bytes, two digits at a time. Spaces between groups are skipped, and a
// single digit left at the end is dropped, because the loop needs two characters.
std::string hex(std::string_view h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size();) {
        if (h[i] == ' ') {
            ++i;
            continue;
        }
        // Each pair is read in base 16. The pair is copied into a std::string because std::stoi
        // does not take a view.
        out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

// NTP timestamps hold 32 bits of seconds and 32 bits of fraction, so the seconds wrap to zero. The
// cases check that the low word is the fraction: kS / 2 gives 0x80000000, and -kS / 4 borrows a
// second and leaves 0xC0000000. They also check that era 1 starts again at zero.
TEST(NtpTime, TimestampsAcrossTheWrapOf2036) {
    struct Case {
        std::int64_t unixNs;
        ntp::Timestamp ts;
    };
    const Case cases[] = {
        {0, 0x83AA7E8000000000ull},                 // 1970-01-01
        {kS / 2, 0x83AA7E8080000000ull},            // half a second later
        {-kS / 4, 0x83AA7E7FC0000000ull},           // a quarter before
        {2085978495LL * kS, 0xFFFFFFFF00000000ull}, // the last second of era 0
        {2085978496LL * kS, 0x0000000000000000ull}, // 2036-02-07 06:28:16: era 1 begins
        {2085978497LL * kS + kS / 2, 0x0000000180000000ull},
    };
    for (const auto& c : cases) {
        // Reading a timestamp back needs a pivot, because the timestamp alone does not say its
        // era; a pivot within a year lands in the right one. The 1 ns tolerance covers rounding a
        // 2^-32 s fraction to whole nanoseconds.
        EXPECT_EQ(ntp::timestampFromUnixNs(c.unixNs), c.ts) << c.unixNs;
        // Read back in the era of a pivot a year either way.
        for (std::int64_t pivot : {c.unixNs - 365 * 86400 * kS, c.unixNs + 365 * 86400 * kS})
            EXPECT_NEAR(static_cast<double>(ntp::unixNsFromTimestamp(c.ts, pivot)),
                        static_cast<double>(c.unixNs), 1.0)
                << c.unixNs;
    }
    // Differences across the wrap.
    const auto before = ntp::timestampFromUnixNs(2085978495LL * kS);
    const auto after = ntp::timestampFromUnixNs(2085978497LL * kS);
    // Here `after` is numerically smaller than `before` (second 1 of era 1 against the last second
    // of era 0). The difference is still +2 s, so differenceNs must take the short way round the
    // wrap.
    EXPECT_EQ(ntp::differenceNs(after, before), 2 * kS);
    EXPECT_EQ(ntp::differenceNs(before, after), -2 * kS);
}

// The expected values follow offset ((t2 - t1) + (t3 - t4)) / 2 and delay (t4 - t1) - (t3 - t2).
// First case: (10.1 + 9.9) / 2 = 10.0 and 0.2 - 0 = 0.2. Second case: (0.3 - 0.1) / 2 = 0.1 and
// 0.5 - 0.1 = 0.4.
TEST(NtpTime, OffsetAndDelayFromTheFourTimestamps) {
    struct Case {
        double t1, t2, t3, t4; // seconds
        double offset, delay;
    };
    const Case cases[] = {
        {100.0, 110.1, 110.1, 100.2, 10.0, 0.2},  // server 10 s ahead, 0.1 s each way
        {100.0, 100.3, 100.4, 100.5, 0.1, 0.4},   // 0.1 s processing at the server
        {100.0, 90.05, 90.05, 100.1, -10.0, 0.1}, // server 10 s behind
        {100.0, 100.0, 100.0, 100.0, 0.0, 0.0},
        {2085978495.5, 2085978496.5, 2085978496.5, 2085978495.7, 0.9, 0.2}, // across the wrap
    };
    // Seconds are rounded to whole nanoseconds before conversion, and the 1e-6 s tolerance absorbs
    // that rounding and the fraction's.
    auto ts = [](double s) { return ntp::timestampFromUnixNs(std::llround(s * 1e9)); };
    for (const auto& c : cases) {
        const ntp::Sample s = ntp::sampleOf(ts(c.t1), ts(c.t2), ts(c.t3), ts(c.t4));
        EXPECT_NEAR(s.offsetNs / 1e9, c.offset, 1e-6) << c.t2;
        EXPECT_NEAR(s.delayNs / 1e9, c.delay, 1e-6) << c.t2;
    }
    // With no samples there is no least-delay index to return.
    EXPECT_FALSE(ntp::leastDelay({}));
    // The pairs read as offset then delay. The delays 30, 10, 10 and 20 tie at indexes 1 and 2,
    // and the expected 1 shows that a tie goes to the earlier sample.
    EXPECT_EQ(ntp::leastDelay({{5, 30}, {1, 10}, {7, 10}, {0, 20}}), 1u);
}

// A usable server answer: its origin equals the timestamp the Checks test sends. Root delay and
// dispersion are 16.16 fixed point, giving a root distance of 0.5 / 2 + 0.25 = 0.5 s.
ntp::Header answer() {
    ntp::Header h;
    h.version = 4;
    h.mode = ntp::kModeServer;
    h.stratum = 2;
    h.origin = 0x1111222233334444ull;
    h.receive = 0xE000000000000000ull;
    h.transmit = 0xE000000000001000ull;
    h.rootDelay = 0x00008000;      // 0.5 s
    h.rootDispersion = 0x00004000; // 0.25 s
    return h;
}

TEST(NtpAnswer, HeaderRoundTripAndRequest) {
    const ntp::Header h = answer();
    const std::string bytes = ntp::encodeHeader(h);
    // encodeHeader writes the fixed header alone, with no extension fields.
    ASSERT_EQ(bytes.size(), ntp::kHeaderSize);
    const auto p = ntp::parsePacket(bytes);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->header, h);
    EXPECT_TRUE(p->fieldsWhole);
    EXPECT_TRUE(p->fields.empty());
    // The client request carries the given timestamp in the transmit field, bytes 40 to 47; every
    // byte after the first and before the transmit field is zero.
    const std::string request = ntp::clientRequest(0x0102030405060708ull);
    EXPECT_EQ(request.size(), 48u);
    // The first byte packs leap (2 bits), version (3 bits) and mode (3 bits): 00 100 011 is 0x23.
    EXPECT_EQ(request[0], '\x23'); // no leap warning, version 4, client
    EXPECT_EQ(request.substr(40), hex("01 02 03 04 05 06 07 08"));
    EXPECT_EQ(request.substr(1, 39), std::string(39, '\0'));
    // A packet one byte short of a header, or one byte over kMaxPacket, is refused outright.
    EXPECT_FALSE(ntp::parsePacket(std::string(47, '\0')));
    EXPECT_FALSE(ntp::parsePacket(std::string(ntp::kMaxPacket + 1, '\0')));
    // A legacy MAC after the header is no sequence of extension fields.
    const auto mac = ntp::parsePacket(bytes + std::string(20, '\x01'));
    ASSERT_TRUE(mac);
    EXPECT_FALSE(mac->fieldsWhole);
}

// Each case changes one thing in the usable answer and expects a verdict plus a text in its
// reason. The usable case looks for an empty reason text, which any reason contains.
TEST(NtpAnswer, Checks) {
    const ntp::Timestamp sent = 0x1111222233334444ull;
    struct Case {
        const char* name;
        void (*change)(ntp::Header&);
        ntp::Verdict verdict;
        const char* reason;
    };
    const Case cases[] = {
        {"usable", [](ntp::Header&) {}, ntp::Verdict::Usable, ""},
        {"a client's packet", [](ntp::Header& h) { h.mode = 3; }, ntp::Verdict::NotOurs, "mode 3"},
        {"another request's answer", [](ntp::Header& h) { h.origin ^= 1; }, ntp::Verdict::NotOurs,
         "origin"},
        {"kiss RATE",
         [](ntp::Header& h) {
             h.stratum = 0;
             // Stratum 0 makes the reference identifier a kiss code, read as four characters.
             h.referenceId = 0x52415445;
         },
         ntp::Verdict::KissOfDeath, "kiss code RATE"},
        {"kiss with unprintable bytes",
         [](ntp::Header& h) {
             h.stratum = 0;
             // Bytes that cannot be printed are shown as '?' in the reason.
             h.referenceId = 0x41000A42;
         },
         ntp::Verdict::KissOfDeath, "kiss code A??B"},
        {"leap 3", [](ntp::Header& h) { h.leap = 3; }, ntp::Verdict::Unsynchronised, "leap 3"},
        {"stratum 16", [](ntp::Header& h) { h.stratum = 16; }, ntp::Verdict::Unsynchronised,
         "stratum 16"},
        {"no transmit time", [](ntp::Header& h) { h.transmit = 0; }, ntp::Verdict::NoTime,
         "no time"},
        {"no receive time", [](ntp::Header& h) { h.receive = 0; }, ntp::Verdict::NoTime, "no time"},
        {"root distance 1.75 s", [](ntp::Header& h) { h.rootDispersion = 0x00018000; },
         ntp::Verdict::TooFar, "too far"},
    };
    // In the last case, rootDispersion 0x00018000 is 1.5 s in 16.16. Half the 0.5 s root delay
    // brings the distance to 1.75 s, which the expected verdict marks as too far.
    for (const auto& c : cases) {
        ntp::Header h = answer();
        c.change(h);
        const ntp::Check check = ntp::checkAnswer(h, sent);
        EXPECT_EQ(check.verdict, c.verdict) << c.name;
        EXPECT_NE(check.reason.find(c.reason), std::string::npos) << c.name << ": " << check.reason;
    }
}

// A field is type, length and body, padded to a multiple of 4 and to at least the least length.
// "abc" needs 4 + 3 = 7 bytes and takes 16; seventeen bytes need 21 and take 24; an empty body
// with a least length of 4 is just the 4-byte header, 44 bytes in all.
TEST(NtpAnswer, ExtensionFields) {
    std::string p;
    ntp::appendField(p, 0x0104, "abc");                // padded up to the least length, 16
    ntp::appendField(p, 0x0204, std::string(17, 'x')); // 4 + 17, padded to 24
    ntp::appendField(p, 0x0304, "", 4);
    EXPECT_EQ(p.size(), 16u + 24u + 4u);
    EXPECT_EQ(p.substr(0, 8), hex("01 04 00 10 61 62 63 00"));
    // Parsing starts at offset 0, so the second field begins right after the first field's 16
    // bytes.
    const auto fields = ntp::parseFields(p, 0);
    ASSERT_TRUE(fields);
    ASSERT_EQ(fields->size(), 3u);
    EXPECT_EQ((*fields)[1].type, 0x0204);
    EXPECT_EQ((*fields)[1].offset, 16u);
    EXPECT_EQ((*fields)[1].length, 24u);
    // The body may carry padding past the 17 bytes written, so only those bytes are compared.
    EXPECT_EQ((*fields)[1].body.substr(0, 17), std::string(17, 'x'));
    // Not a whole sequence: cut, a length under 4, not a multiple of 4, past the end.
    for (const std::string& bad : {p.substr(0, 42), hex("01 04 00 02"), hex("01 04 00 06 00 00"),
                                   hex("01 04 00 20 00 00 00 00")})
        EXPECT_FALSE(ntp::parseFields(bad, 0)) << bad.size();
}

// Builds a key-exchange record: two bytes of type and two of body length, big-endian, then the
// body.
std::string record(std::uint16_t type, std::string_view body) {
    std::string r;
    r.push_back(static_cast<char>(type >> 8));
    r.push_back(static_cast<char>(type & 0xff));
    r.push_back(static_cast<char>(body.size() >> 8));
    r.push_back(static_cast<char>(body.size() & 0xff));
    return r + std::string(body);
}

// Types with the 0x8000 bit set are critical: Responses refuses an unknown 0x8123 but ignores
// 0x4321. Next-protocol body 0 is the one accepted as NTPv4, and AEAD 15 is the one accepted,
// since 16 is refused.
const std::string kProtocol = record(0x8001, hex("00 00"));
const std::string kAead = record(0x8004, hex("00 0f"));
// The end-of-message record has an empty body.
const std::string kEnd = record(0x8000, "");

TEST(NtsKeyExchange, Request) {
    // The request is exactly the three records kProtocol, kAead and kEnd, in that order.
    EXPECT_EQ(nts::keRequest(), hex("80 01 00 02 00 00 80 04 00 02 00 0f 80 00 00 00"));
    // The exporter context is the protocol id, the AEAD id and a last byte that the flag sets to 0
    // or 1, so each direction gets its own context.
    EXPECT_EQ(nts::exporterContext(false), hex("00 00 00 0f 00"));
    EXPECT_EQ(nts::exporterContext(true), hex("00 00 00 0f 01"));
}

TEST(NtsKeyExchange, Responses) {
    const std::string good = kProtocol + kAead + record(5, "cookie-1") + record(5, "cookie-2") +
                             record(0x8006, "ntp.example.test") + record(0x8007, hex("04 d2")) +
                             record(0x4321, "ignored: not critical") + kEnd;
    // Done carries the parsed response, and the non-critical 0x4321 record does not make it fail.
    const auto done = nts::parseKeResponse(good);
    ASSERT_EQ(done.state, nts::KeParse::Done) << done.error;
    EXPECT_EQ(done.response.cookies, (std::vector<std::string>{"cookie-1", "cookie-2"}));
    EXPECT_EQ(done.response.server, "ntp.example.test");
    // The port record 04 d2 is read big-endian: 0x04d2 = 1234.
    EXPECT_EQ(done.response.port, 1234);
    // Every cut of a good response waits for more.
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_EQ(nts::parseKeResponse(good.substr(0, n)).state, nts::KeParse::Incomplete) << n;
    // Without server and port records: the key-exchange server, port 123.
    auto plain = nts::parseKeResponse(kProtocol + kAead + record(5, "c") + kEnd);
    // With no server or port record, the server is left empty and the port is 123.
    ASSERT_EQ(plain.state, nts::KeParse::Done);
    EXPECT_EQ(plain.response.server, "");
    EXPECT_EQ(plain.response.port, 123);
    // At most eight cookies are kept.
    std::string many = kProtocol + kAead;
    // Twelve cookie records are sent; the expected 8 shows the extras are dropped, not refused.
    for (int i = 0; i < 12; ++i)
        many += record(5, "c" + std::to_string(i));
    EXPECT_EQ(nts::parseKeResponse(many + kEnd).response.cookies.size(), 8u);

    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    const Case failures[] = {
        {"error record", kProtocol + record(0x8002, hex("00 01")) + kEnd, "bad request"},
        {"warning record", kProtocol + kAead + record(0x8003, hex("00 07")) + record(5, "c") + kEnd,
         "warning"},
        {"unknown critical record", kProtocol + kAead + record(0x8123, "x") + kEnd, "critical"},
        {"no NTPv4", record(0x8001, hex("80 01")) + kAead + record(5, "c") + kEnd, "NTPv4"},
        {"no next protocol", kAead + record(5, "c") + kEnd, "no next protocol"},
        {"twice the next protocol", kProtocol + kProtocol + kAead + record(5, "c") + kEnd, "twice"},
        {"another AEAD", kProtocol + record(0x8004, hex("00 10")) + record(5, "c") + kEnd,
         "AEAD_AES_SIV_CMAC_256"},
        {"no AEAD", kProtocol + record(5, "c") + kEnd, "no AEAD"},
        {"no cookie", kProtocol + kAead + kEnd, "no cookie"},
        {"an empty cookie", kProtocol + kAead + record(5, "") + kEnd, "0 bytes"},
        {"a huge cookie", kProtocol + kAead + record(5, std::string(1025, 'c')) + kEnd, "1025"},
        {"a server with a space", kProtocol + kAead + record(5, "c") + record(6, "a b") + kEnd,
         "host name"},
        {"a port of three bytes", kProtocol + kAead + record(5, "c") + record(7, "abc") + kEnd,
         "port"},
        {"bytes after the end", kProtocol + kAead + record(5, "c") + kEnd + "x", "follow the end"},
        {"an end with a body", kProtocol + kAead + record(5, "c") + record(0x8000, "x"), "body"},
        {"longer than 64 KiB", kProtocol + kAead + std::string(70000, '\0'), "65536"},
    };
    // Each failing case must be judged Failed, not Incomplete, and its error must contain the
    // expected words.
    for (const auto& c : failures) {
        const auto r = nts::parseKeResponse(c.bytes);
        EXPECT_EQ(r.state, nts::KeParse::Failed) << c.name;
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.name << ": " << r.error;
    }
}

// RFC 5297, A.1 (deterministic) and A.2 (nonce-based: the nonce is the last component).
TEST(AesSiv, Rfc5297Vectors) {
    // A 32-byte key, which AES-SIV splits into one 16-byte half for S2V and one for CTR mode.
    const std::string key1 =
        hex("fffefdfc fbfaf9f8 f7f6f5f4 f3f2f1f0 f0f1f2f3 f4f5f6f7 f8f9fafb fcfdfeff");
    const std::string ad1 = hex("10111213 14151617 18191a1b 1c1d1e1f 20212223 24252627");
    const std::string plain1 = hex("11223344 55667788 99aabbcc ddee");
    // Each associated-data component is passed separately. The sealed output is the 16-byte
    // synthetic IV followed by the ciphertext: 16 + 14 = 30 bytes here.
    auto sealed1 = nts::sivSeal(key1, {ad1}, plain1);
    ASSERT_TRUE(sealed1);
    EXPECT_EQ(*sealed1, hex("85632d07 c6e8f37f 950acd32 0a2ecc93 40c02b96 90c4dc04 daef7f6a fe5c"));
    auto opened = nts::sivOpen(key1, {ad1}, *sealed1);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, plain1);

    const std::string key2 =
        hex("7f7e7d7c 7b7a7978 77767574 73727170 40414243 44454647 48494a4b 4c4d4e4f");
    const std::string ad21 = hex("00112233 44556677 8899aabb ccddeeff deaddada deaddada ffeeddcc "
                                 "bbaa9988 77665544 33221100");
    const std::string ad22 = hex("10203040 50607080 90a0");
    const std::string nonce = hex("09f91102 9d74e35b d84156c5 635688c0");
    const std::string plain2 = "this is some plaintext to encrypt using SIV-AES";
    // The nonce goes in as the last component, as the A.2 vector expects, rather than as a
    // separate argument.
    auto sealed2 = nts::sivSeal(key2, {ad21, ad22, nonce}, plain2);
    ASSERT_TRUE(sealed2);
    EXPECT_EQ(*sealed2,
              hex("7bdb6e3b 432667eb 06f4d14b ff2fbd0f cb900f2f ddbe4043 26601965 c889bf17 "
                  "dba77ceb 094fa663 b7a3f748 ba8af829 ea64ad54 4a272e9c 485b62a3 fd5c0d"));

    // One bit anywhere, and the order of the components, matter; an empty ciphertext is refused.
    for (std::size_t i = 0; i < sealed1->size(); ++i) {
        std::string changed = *sealed1;
        // Flipping one bit anywhere, in the IV or the ciphertext, must make opening fail.
        changed[i] ^= 0x01;
        EXPECT_FALSE(nts::sivOpen(key1, {ad1}, changed)) << i;
    }
    EXPECT_FALSE(nts::sivOpen(key2, {ad22, ad21, nonce}, *sealed2));
    // Only the 16-byte IV is left, with no ciphertext, and that must be refused.
    EXPECT_FALSE(nts::sivOpen(key1, {ad1}, sealed1->substr(0, 16)));
    // An empty plaintext cannot be sealed.
    EXPECT_FALSE(nts::sivSeal(key1, {ad1}, ""));
    // A key shorter than 32 bytes is refused when sealing.
    EXPECT_FALSE(nts::sivSeal("short key", {ad1}, plain1));
}

// The server's side of one exchange, as RFC 8915 describes it: opens the request with the
// client-to-server key and answers with the unique identifier and sealed new cookies.
struct Server {
    // c2s opens the client's requests and s2c seals the answers; both are 32 bytes, as the AES-SIV
    // calls here need.
    std::string c2s = std::string(32, '\x11'), s2c = std::string(32, '\x22');

    // Builds an answer from the usable header. Its origin is set to the request's transmit time so
    // the answer checks accept it, and the request's unique identifier is echoed back.
    std::string answerTo(const std::string& request, int cookies, ntp::Timestamp transmit) {
        const auto p = ntp::parsePacket(request);
        EXPECT_TRUE(p && p->fieldsWhole);
        std::string uid;
        for (const auto& f : p->fields)
            if (f.type == nts::kUniqueIdentifier)
                uid = std::string(f.body);
        ntp::Header h = answer();
        h.origin = p->header.transmit;
        h.transmit = transmit;
        std::string out = ntp::encodeHeader(h);
        ntp::appendField(out, nts::kUniqueIdentifier, uid);
        std::string plain;
        for (int i = 0; i < cookies; ++i)
            ntp::appendField(plain, nts::kCookie, "new-cookie-" + std::to_string(i) + "-pad");
        const std::string nonce(16, '\x33');
        // The associated data is everything written so far (header and identifier field), then the
        // nonce as the last component, so a change to either breaks verification.
        auto sealed = nts::sivSeal(s2c, {out, nonce}, plain);
        // The authenticator body is the nonce length (16) and the sealed length, both 16-bit
        // big-endian, then the nonce and the sealed bytes.
        std::string body = hex("00 10");
        body.push_back(static_cast<char>(sealed->size() >> 8));
        body.push_back(static_cast<char>(sealed->size() & 0xff));
        body += nonce + *sealed;
        ntp::appendField(out, nts::kAuthenticator, body);
        return out;
    }
};

// Opens a client request as the server would, checking the field order, the authenticator layout
// and the sealed placeholders.
TEST(NtsPacket, RequestAsTheServerReadsIt) {
    Server server;
    const std::string uid(32, 'u'), cookie(100, 'c'), nonce(16, 'n');
    // The 3 asks for three cookie placeholders; the later call with 0 shows that a request for no
    // placeholders is refused.
    auto request = nts::ntsRequest(0x0102030405060708ull, uid, cookie, 3, server.c2s, nonce);
    ASSERT_TRUE(request);
    const auto p = ntp::parsePacket(*request);
    ASSERT_TRUE(p && p->fieldsWhole);
    ASSERT_EQ(p->fields.size(), 3u);
    EXPECT_EQ(p->header.transmit, 0x0102030405060708ull);
    EXPECT_EQ(p->fields[0].type, nts::kUniqueIdentifier);
    EXPECT_EQ(p->fields[0].body, uid);
    EXPECT_EQ(p->fields[1].type, nts::kCookie);
    EXPECT_EQ(p->fields[1].body, cookie);
    const auto& auth = p->fields[2];
    EXPECT_EQ(auth.type, nts::kAuthenticator);
    EXPECT_EQ(auth.body.substr(0, 2), hex("00 10"));
    // Bytes 2 and 3 of the authenticator body give the sealed length. The nonce fills bytes 4 to
    // 19, so the sealed part starts at byte 20.
    const std::size_t sealedLength =
        static_cast<unsigned char>(auth.body[2]) << 8 | static_cast<unsigned char>(auth.body[3]);
    EXPECT_EQ(auth.body.substr(4, 16), nonce);
    // The associated data is the request up to the authenticator field, so the header, identifier
    // and cookie are all covered.
    auto plain =
        nts::sivOpen(server.c2s, {std::string_view(*request).substr(0, auth.offset), nonce},
                     auth.body.substr(20, sealedLength));
    ASSERT_TRUE(plain);
    const auto placeholders = ntp::parseFields(*plain, 0);
    ASSERT_TRUE(placeholders);
    ASSERT_EQ(placeholders->size(), 3u);
    for (const auto& f : *placeholders) {
        EXPECT_EQ(f.type, nts::kCookiePlaceholder);
        // Each placeholder has the same field length as the cookie field, padding included.
        EXPECT_EQ(f.length, p->fields[1].length); // as long as the cookie
    }
    EXPECT_FALSE(nts::ntsRequest(1, uid, cookie, 0, server.c2s, nonce));
}

// Sends one request and answer through the Server above, then checks every way an answer must fail
// to verify.
TEST(NtsPacket, AnswersAuthenticateOrAreRefused) {
    Server server;
    const std::string uid(32, 'u');
    auto request =
        nts::ntsRequest(7, uid, std::string(64, 'c'), 1, server.c2s, std::string(16, 'n'));
    ASSERT_TRUE(request);
    const std::string raw = server.answerTo(*request, 2, 0xE000000000002000ull);
    const auto p = ntp::parsePacket(raw);
    ASSERT_TRUE(p);
    // On success, verifyAnswer returns the new cookies taken from the sealed part, in order.
    auto cookies = nts::verifyAnswer(raw, *p, uid, server.s2c);
    ASSERT_TRUE(cookies) << cookies.error().text;
    EXPECT_EQ(*cookies, (std::vector<std::string>{"new-cookie-0-pad", "new-cookie-1-pad"}));
    // Any byte changed anywhere fails: the header, the identifier, the nonce, the ciphertext.
    for (std::size_t i = 0; i < raw.size(); ++i) {
        std::string changed = raw;
        changed[i] ^= 0x04;
        const auto q = ntp::parsePacket(changed);
        // Some flips break a field length so the packet no longer parses; only the flips that
        // still parse are checked.
        if (q) {
            EXPECT_FALSE(nts::verifyAnswer(changed, *q, uid, server.s2c)) << "byte " << i;
        }
    }
    // A different identifier or a different s2c key must also fail, and so must the header with no
    // fields.
    EXPECT_FALSE(nts::verifyAnswer(raw, *p, std::string(32, 'v'), server.s2c));
    EXPECT_FALSE(nts::verifyAnswer(raw, *p, uid, std::string(32, '\x23')));
    const std::string bare = raw.substr(0, ntp::kHeaderSize);
    EXPECT_FALSE(nts::verifyAnswer(bare, *ntp::parsePacket(bare), uid, server.s2c));
    // An NTS NAK: kiss code NTSN with the identifier; only for this request.
    ntp::Header nak = answer();
    nak.stratum = 0;
    // With stratum 0, the reference identifier is the kiss code NTSN, and the identifier field
    // ties the NAK to one request.
    nak.referenceId = 0x4E54534E;
    std::string nakBytes = ntp::encodeHeader(nak);
    ntp::appendField(nakBytes, nts::kUniqueIdentifier, uid);
    EXPECT_TRUE(nts::isNak(*ntp::parsePacket(nakBytes), uid));
    EXPECT_FALSE(nts::isNak(*ntp::parsePacket(nakBytes), std::string(32, 'v')));
    // The authenticated answer is not a NAK.
    EXPECT_FALSE(nts::isNak(*p, uid));
}

// parseServerEntry takes the default port as its second argument. A port must be 1 to 65535, an
// IPv6 address needs brackets, and texts with spaces or other characters a host name does not hold
// are refused.
TEST(ClockRules, ServerEntries) {
    struct Case {
        const char* entry;
        std::optional<clocksync::ServerEntry> parsed;
    };
    using E = clocksync::ServerEntry;
    const Case cases[] = {
        {"0.pool.ntp.org", E{"0.pool.ntp.org", 123}},
        {"time.example:1123", E{"time.example", 1123}},
        {"192.0.2.1", E{"192.0.2.1", 123}},
        {"[2001:db8::1]", E{"2001:db8::1", 123}},
        {"[2001:db8::1]:4460", E{"2001:db8::1", 4460}},
        {"", std::nullopt},
        {"a b", std::nullopt},
        {"host:", std::nullopt},
        {"host:0", std::nullopt},
        {"host:65536", std::nullopt},
        {"host:12x", std::nullopt},
        {"2001:db8::1", std::nullopt}, // an IPv6 address needs brackets
        {"[2001:db8::1", std::nullopt},
        {"[]", std::nullopt},
        {"[2001:db8::1]x", std::nullopt},
        {"-rf;reboot", std::nullopt},
    };
    // Comparing optionals checks refusals and parsed entries with one expectation.
    for (const auto& c : cases)
        EXPECT_EQ(clocksync::parseServerEntry(c.entry, 123), c.parsed) << c.entry;
}

// Nanoseconds are shown as signed milliseconds with three decimals, rounded: 12345678 ns is
// 12.345678 ms and prints +12.346. INT64_MIN is -9223372036854.775808 ms and prints ending in 776,
// without overflow.
TEST(ClockRules, MillisecondTexts) {
    EXPECT_EQ(clocksync::millisecondsText(12345678), "+12.346");
    EXPECT_EQ(clocksync::millisecondsText(-50000), "-0.050");
    EXPECT_EQ(clocksync::millisecondsText(0), "+0.000");
    EXPECT_EQ(clocksync::millisecondsText(3600 * kS), "+3600000.000");
    EXPECT_EQ(clocksync::millisecondsText(INT64_MIN), "-9223372036854.776");
    // measurementTip takes the offset and round trip in nanoseconds, the server name, a flag shown
    // here as "NTS, authenticated", and the stratum.
    EXPECT_EQ(clocksync::measurementTip(-1500000, 800000, "time.example", true, 1),
              "Clock offset -1.500 ms, round trip 0.800 ms, from time.example "
              "(NTS, authenticated, stratum 1)");
}

// A default ClockSettings is what empty settings read back as; written settings read back equal;
// invalid values fall back.
TEST(ClockRules, Settings) {
    const timeproto::ClockSettings defaults;
    EXPECT_EQ(timeproto::readClockSettings(conf::Settings()), defaults);
    EXPECT_EQ(defaults.protocol, timeproto::Protocol::Time);
    EXPECT_TRUE(defaults.deferToSystemService);
    timeproto::ClockSettings s;
    s.protocol = timeproto::Protocol::Nts;
    s.ntpServers = {};
    s.ntsServers = {"nts.example:4461"};
    s.ntsCaFile = "/etc/ca.pem";
    s.samples = 1;
    s.deferToSystemService = false;
    s.useTimedated = false;
    s.answer = std::chrono::milliseconds(700);
    conf::Settings c;
    timeproto::writeClockSettings(s, c);
    // An emptied server list written out reads back empty, not as the default list.
    EXPECT_EQ(timeproto::readClockSettings(c), s); // an emptied list stays empty
    const auto parsed = conf::Settings::parse(
        "[clock]\nprotocol=sntp\nsamples=9\nanswerMs=0\ndeferToSystemService=maybe\n");
    // protocol sntp, samples 9, answerMs 0 and deferToSystemService maybe are each not accepted,
    // so every one falls back and the result equals the defaults.
    EXPECT_EQ(timeproto::readClockSettings(parsed), defaults);
}

// keptBy returns a reason when the kernel clock state or the timedate state shows the clock kept
// in sync, and nothing otherwise.
TEST(ClockRules, KeptByTheSystemsTimeService) {
    using K = timeproto::KernelClockState;
    timeproto::TimedateState none, synced{true, true, true}, onButNot{true, true, false};
    // TIME_OK with STA_PLL, and no STA_UNSYNC, counts as kept from the kernel state alone.
    EXPECT_TRUE(timeproto::keptBy(K{TIME_OK, STA_PLL}, none));
    EXPECT_FALSE(timeproto::keptBy(K{TIME_ERROR, STA_UNSYNC}, none));
    // STA_UNSYNC is enough to say not kept, even with TIME_OK.
    EXPECT_FALSE(timeproto::keptBy(K{TIME_OK, STA_UNSYNC}, none));
    // With kernel TIME_ERROR and the third timedate value false, the answer is no, even though the
    // first two are true.
    EXPECT_FALSE(timeproto::keptBy(K{TIME_ERROR, 0}, onButNot));
    EXPECT_FALSE(timeproto::keptBy(std::nullopt, onButNot));
    // With no kernel state, a timedate state with all three values true is enough, and the reason
    // names timedate1.
    const auto why = timeproto::keptBy(std::nullopt, synced);
    ASSERT_TRUE(why);
    EXPECT_EQ(*why, "timedate1 reports the clock synchronised (NTP on)");
}

} // namespace
