// Network Time Security (RFC 8915) as a client speaks it: the key-exchange records sent and read
// over TLS, and the extension fields that make an NTP packet authenticated, sealed with
// AEAD_AES_SIV_CMAC_256 (AES-SIV of RFC 5297 with a 32-byte key, from OpenSSL). Pure functions;
// the caller brings the randomness (unique identifiers, nonces) and the keys.
//
// Key-exchange record: C (1 bit: critical) and type (15 bits), body length (16 bits), body.
//   0 end of message, 1 next protocol (16-bit ids, 0 = NTPv4), 2 error (16-bit code),
//   3 warning (16-bit code), 4 AEAD algorithms (16-bit ids, 15 = AES-SIV-CMAC-256),
//   5 new cookie (opaque), 6 NTP server (host name or address), 7 NTP port (16 bits).
// NTP extension fields of an authenticated packet:
//   0x0104 unique identifier (32 random bytes, echoed by the server),
//   0x0204 cookie, 0x0304 cookie placeholder (as long as a cookie: asks for one more),
//   0x0404 authenticator: nonce length (2), ciphertext length (2), nonce, ciphertext (each
//          padded to a multiple of 4); the ciphertext seals the encrypted fields, and the
//          associated data is the whole packet before this field.
#pragma once

#include "outside/ntp/packet.h"
#include "outside/result.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::nts {

inline constexpr std::uint16_t kNextProtocolNtpV4 = 0;
inline constexpr std::uint16_t kAeadAesSivCmac256 = 15;
inline constexpr std::size_t kKeyLength = 32;   // bytes of each key of AES-SIV-CMAC-256
inline constexpr std::size_t kNonceLength = 16; // bytes of the nonce this client sends
inline constexpr std::size_t kTagLength = 16;   // the synthetic IV before the ciphertext
inline constexpr std::uint16_t kDefaultKePort = 4460;
inline constexpr std::uint16_t kDefaultNtpPort = 123;
inline constexpr std::string_view kAlpn = "ntske/1";
inline constexpr std::string_view kExporterLabel = "EXPORTER-network-time-security";
// Bounds on what a server may send: the whole key-exchange response, one cookie, the cookies
// kept per server.
inline constexpr std::size_t kMaxKeResponse = 64 * 1024;
inline constexpr std::size_t kMaxCookie = 1024;
inline constexpr std::size_t kMaxCookies = 8;

enum Record : std::uint16_t {
    kEndOfMessage = 0,
    kNextProtocol = 1,
    kError = 2,
    kWarning = 3,
    kAeadAlgorithm = 4,
    kNewCookie = 5,
    kServer = 6,
    kPort = 7,
};
inline constexpr std::uint16_t kCritical = 0x8000;

enum Field : std::uint16_t {
    kUniqueIdentifier = 0x0104,
    kCookie = 0x0204,
    kCookiePlaceholder = 0x0304,
    kAuthenticator = 0x0404,
};

// The client's key-exchange request: next protocol NTPv4, AEAD_AES_SIV_CMAC_256, end of message.
std::string keRequest();

// What a server's key-exchange response gave.
struct KeResponse {
    std::vector<std::string> cookies; // at most kMaxCookies
    std::string server;               // "" for the key-exchange server itself
    std::uint16_t port = kDefaultNtpPort;
};
struct KeParse {
    enum State { Incomplete, Done, Failed } state = Incomplete;
    KeResponse response;
    std::string error; // for Failed
};
// Reads the records of a response received so far. Incomplete while the end-of-message record
// has not come; Failed for an error or warning record, an unknown critical record, a malformed
// record or body, bytes after the end, no NTPv4, no AES-SIV-CMAC-256 or no cookie.
KeParse parseKeResponse(std::string_view bytes);

// The context of the key exporter for one direction (RFC 8915 5.1): next protocol, AEAD id,
// 0 for the client-to-server key, 1 for the server-to-client key.
std::string exporterContext(bool serverToClient);

// AES-SIV (RFC 5297) with a 32-byte key over the associated data components in order: the
// synthetic IV (16 bytes) followed by the ciphertext. OpenSSL's AES-SIV takes no empty
// plaintext, so neither do these: what this client seals always holds a field.
Result<std::string> sivSeal(std::string_view key,
                            std::initializer_list<std::string_view> associated,
                            std::string_view plaintext);
// Opens what sivSeal made; fails when a single bit of key, data or sealed bytes differs.
Result<std::string> sivOpen(std::string_view key,
                            std::initializer_list<std::string_view> associated,
                            std::string_view sealed);

// An authenticated request: the header with transmit as its transmit timestamp, the unique
// identifier, the cookie, and sealed with the client-to-server key under nonce, placeholders
// (at least one) that ask the server for as many more cookies.
Result<std::string> ntsRequest(ntp::Timestamp transmit, std::string_view uniqueId,
                               std::string_view cookie, int placeholders, std::string_view c2sKey,
                               std::string_view nonce);

// Checks that an answer is authenticated for the request with uniqueId: the identifier echoed
// before the authenticator, which opens with the server-to-client key over everything before
// it. Gives the new cookies it carries sealed (fields after the authenticator are never read).
Result<std::vector<std::string>> verifyAnswer(std::string_view raw, const ntp::Packet& answer,
                                              std::string_view uniqueId, std::string_view s2cKey);

// Whether an answer is the server's "NTS NAK" for uniqueId: kiss code NTSN, the identifier
// echoed. It carries no authenticator, so it only ever makes the client start afresh.
bool isNak(const ntp::Packet& answer, std::string_view uniqueId);

} // namespace vt::nts
