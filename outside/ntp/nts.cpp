/*
 * Builds and checks NTS messages. keRequest and parseKeResponse handle key-exchange records (a
 * 16-bit type carrying the critical bit, a 16-bit length, then the body), and exporterContext
 * gives the context the TLS key export needs. ntsRequest, verifyAnswer and isNak wrap and check
 * NTP packets with NTS extension fields. Sealing and opening go through siv, one OpenSSL AES-SIV
 * run that sivSeal and sivOpen guard. A request is sealed with the client-to-server key and its
 * answer opened with the server-to-client key, both tied by the same unique identifier.
 */
#include "outside/ntp/nts.h"

#include <openssl/evp.h>

#include <memory>

namespace vt::nts {
namespace {

// Big-endian 16-bit read at at; the caller makes sure two bytes are there.
std::uint16_t get16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) << 8 |
                                      static_cast<unsigned char>(b[at + 1]));
}

void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xff));
}

// Rounds up to a multiple of 4, the alignment of the authenticator's parts: 5 gives 8, 8 stays 8,
// 0 stays 0.
std::size_t padded(std::size_t n) {
    return (n + 3) / 4 * 4;
}

// A record is its type, its body length, then the body, big-endian and unpadded.
void addRecord(std::string& out, std::uint16_t type, std::string_view body) {
    put16(out, type);
    put16(out, static_cast<std::uint16_t>(body.size()));
    out.append(body);
}

// Whether a list of 16-bit ids holds id; false for a body that is not a list of them.
bool listHolds(std::string_view body, std::uint16_t id) {
    // An odd length cannot be a list of 16-bit ids.
    if (body.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < body.size(); i += 2)
        if (get16(body, i) == id)
            return true;
    return false;
}

// Names the three error codes the server may send; any other is shown as its number.
std::string errorName(std::uint16_t code) {
    switch (code) {
    case 0:
        return "unrecognised critical record";
    case 1:
        return "bad request";
    case 2:
        return "internal server error";
    default:
        return "code " + std::to_string(code);
    }
}

// A server name must be 1 to 255 bytes of printable ASCII without blanks; with a signed char,
// bytes from 0x80 are negative and fail the first test.
bool usableHostName(std::string_view s) {
    if (s.empty() || s.size() > 255)
        return false;
    for (char c : s)
        if (c <= 0x20 || c >= 0x7f)
            return false;
    return true;
}

KeParse failed(std::string why) {
    KeParse p;
    p.state = KeParse::Failed;
    p.error = std::move(why);
    return p;
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct CipherFree {
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};

// AES-SIV with two 16-byte AES keys: OpenSSL's "AES-128-SIV" takes the 32 bytes together.
Result<std::string> siv(bool seal, std::string_view key,
                        std::initializer_list<std::string_view> associated, std::string_view in,
                        std::string_view tag) {
    if (key.size() != kKeyLength)
        return fail("An AES-SIV key has 32 bytes.");
    std::unique_ptr<EVP_CIPHER, CipherFree> cipher(
        EVP_CIPHER_fetch(nullptr, "AES-128-SIV", nullptr));
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx)
        return fail("AES-SIV is not available from OpenSSL.");
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    // The last argument sets the direction: 1 encrypts, 0 decrypts.
    if (EVP_CipherInit_ex(ctx.get(), cipher.get(), nullptr, k, nullptr, seal ? 1 : 0) != 1)
        return fail("AES-SIV could not start.");
    // When opening, the expected tag is set before any data so the cipher can check it.
    if (!seal && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagLength),
                                     const_cast<char*>(tag.data())) != 1)
        return fail("AES-SIV could not take the tag.");
    int n = 0;
    // Each associated piece goes in as its own update with no output, so seal and open must pass
    // the same pieces in the same order.
    for (std::string_view a : associated)
        if (EVP_CipherUpdate(ctx.get(), nullptr, &n,
                             reinterpret_cast<const unsigned char*>(a.data()),
                             static_cast<int>(a.size())) != 1)
            return fail("AES-SIV refused the associated data.");
    // out has room for a tag but is cut back to in.size() after Final; the tag is fetched
    // separately when sealing.
    std::string out(in.size() + kTagLength, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // AES-SIV gives all output in this one update, so n must equal the input size; when opening, a
    // wrong tag fails here or in Final, both reported as not authenticating.
    if (EVP_CipherUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<int>(in.size())) != 1 ||
        static_cast<std::size_t>(n) != in.size())
        return fail(seal ? "AES-SIV could not seal." : "The sealed data does not authenticate.");
    int last = 0;
    if (EVP_CipherFinal_ex(ctx.get(), o + n, &last) != 1)
        return fail(seal ? "AES-SIV could not seal." : "The sealed data does not authenticate.");
    out.resize(in.size());
    if (!seal)
        return out;
    std::string sealed(kTagLength, '\0');
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagLength),
                            sealed.data()) != 1)
        return fail("AES-SIV gave no tag.");
    // The sealed form is the tag followed by the ciphertext, the layout sivOpen splits.
    return sealed + out;
}

} // namespace

// Asks for NTPv4 and AEAD_AES_SIV_CMAC_256, then ends the message; every record is critical, so
// the server must understand each one.
std::string keRequest() {
    std::string out, id;
    put16(id, kNextProtocolNtpV4);
    addRecord(out, kCritical | kNextProtocol, id);
    id.clear();
    put16(id, kAeadAesSivCmac256);
    addRecord(out, kCritical | kAeadAlgorithm, id);
    addRecord(out, kCritical | kEndOfMessage, {});
    return out;
}

// Parses a possibly partial response: a record not yet whole leaves state Incomplete, and the
// caller appends bytes and calls again from the start. Example: 3 bytes give Incomplete; a header
// announcing 8 body bytes with only 6 present gives Incomplete too.
KeParse parseKeResponse(std::string_view bytes) {
    // Checked first, so a server that keeps sending records without an end cannot grow the buffer
    // past kMaxKeResponse.
    if (bytes.size() > kMaxKeResponse)
        return failed("the key-exchange response passes " + std::to_string(kMaxKeResponse) +
                      " bytes");
    KeParse p;
    bool protocol = false, aead = false;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4)
            return p; // the rest of the record has not come yet
        const std::uint16_t head = get16(bytes, at);
        const std::size_t length = get16(bytes, at + 2);
        if (bytes.size() - at - 4 < length)
            return p;
        const std::string_view body = bytes.substr(at + 4, length);
        at += 4 + length;
        const bool critical = (head & kCritical) != 0;
        // The critical bit is masked off to find the type; it decides the outcome only for unknown
        // types.
        switch (head & ~kCritical) {
        case kEndOfMessage:
            if (!body.empty())
                return failed("the end-of-message record has a body");
            // The end-of-message record must close the bytes, and by then a protocol, an algorithm
            // and at least one cookie must have come.
            if (at != bytes.size())
                return failed("bytes follow the end of the key-exchange message");
            if (!protocol)
                return failed("the server named no next protocol");
            if (!aead)
                return failed("the server named no AEAD algorithm");
            if (p.response.cookies.empty())
                return failed("the server gave no cookie");
            p.state = KeParse::Done;
            return p;
        case kNextProtocol:
            if (protocol)
                return failed("the server named the next protocol twice");
            if (!listHolds(body, kNextProtocolNtpV4))
                return failed("the server offers no protocol this client speaks (NTPv4)");
            protocol = true;
            break;
        case kError:
            // An error or warning record ends the exchange as failed; a code is read only from a
            // 2-byte body.
            return failed("the server reported an error: " + (body.size() == 2
                                                                  ? errorName(get16(body, 0))
                                                                  : std::string("malformed")));
        case kWarning:
            return failed("the server sent a warning" +
                          (body.size() == 2 ? " (code " + std::to_string(get16(body, 0)) + ")"
                                            : std::string()));
        case kAeadAlgorithm:
            if (aead)
                return failed("the server named the AEAD algorithm twice");
            if (!listHolds(body, kAeadAesSivCmac256))
                return failed("the server offers no AEAD algorithm this client speaks "
                              "(AEAD_AES_SIV_CMAC_256)");
            aead = true;
            break;
        case kNewCookie:
            if (body.empty() || body.size() > kMaxCookie)
                return failed("a cookie of " + std::to_string(body.size()) + " bytes");
            // Cookies past kMaxCookies are dropped, but each still has its size checked.
            if (p.response.cookies.size() < kMaxCookies)
                p.response.cookies.emplace_back(body);
            break;
        case kServer:
            if (!usableHostName(body))
                return failed("the NTP server record is not a host name");
            // A later server record replaces an earlier one, as a later port record does.
            p.response.server.assign(body);
            break;
        case kPort:
            // A port record must be exactly 2 bytes and not 0.
            if (body.size() != 2 || get16(body, 0) == 0)
                return failed("the NTP port record is malformed");
            p.response.port = get16(body, 0);
            break;
        default:
            if (critical)
                return failed("the server sent a critical record this client does not know (" +
                              std::to_string(head & ~kCritical) + ")");
            break;
        }
    }
    return p;
}

// The context is the next-protocol id, the AEAD id, then one direction byte: 0 for
// client-to-server, 1 for server-to-client.
std::string exporterContext(bool serverToClient) {
    std::string c;
    put16(c, kNextProtocolNtpV4);
    put16(c, kAeadAesSivCmac256);
    c.push_back(serverToClient ? '\x01' : '\x00');
    return c;
}

Result<std::string> sivSeal(std::string_view key,
                            std::initializer_list<std::string_view> associated,
                            std::string_view plaintext) {
    // Matches sivOpen, which refuses sealed data with no ciphertext, so nothing is sealed that
    // could not be opened.
    if (plaintext.empty())
        return fail("AES-SIV here seals no empty plaintext.");
    return siv(true, key, associated, plaintext, {});
}

Result<std::string> sivOpen(std::string_view key,
                            std::initializer_list<std::string_view> associated,
                            std::string_view sealed) {
    // An empty ciphertext cannot be checked with OpenSSL's AES-SIV: refused, never accepted.
    if (sealed.size() <= kTagLength)
        return fail("The sealed data does not authenticate.");
    // The first kTagLength bytes are the tag and the rest the ciphertext, the form siv returns
    // when sealing.
    return siv(false, key, associated, sealed.substr(kTagLength), sealed.substr(0, kTagLength));
}

// Puts the unique identifier and cookie fields in the clear, then seals placeholders
// cookie-placeholder fields, each as long as the cookie, with the cleartext packet so far and the
// nonce as associated data. The result goes into an authenticator field at the end, so the server
// can answer with that many new cookies.
Result<std::string> ntsRequest(ntp::Timestamp transmit, std::string_view uniqueId,
                               std::string_view cookie, int placeholders, std::string_view c2sKey,
                               std::string_view nonce) {
    if (placeholders < 1)
        return fail("A request asks for at least one cookie.");
    std::string packet = ntp::clientRequest(transmit);
    ntp::appendField(packet, kUniqueIdentifier, uniqueId);
    ntp::appendField(packet, kCookie, cookie);
    std::string plaintext;
    const std::string blank(cookie.size(), '\0');
    for (int i = 0; i < placeholders; ++i)
        ntp::appendField(plaintext, kCookiePlaceholder, blank);
    auto sealed = sivSeal(c2sKey, {packet, nonce}, plaintext);
    if (!sealed)
        return sealed.error();
    // Body: nonce length, sealed length, nonce padded to 4, sealed part padded to 4. Example: a
    // 16-byte nonce and 50 sealed bytes give 4 + 16 + 50 bytes and 2 zero bytes of padding.
    std::string body;
    put16(body, static_cast<std::uint16_t>(nonce.size()));
    put16(body, static_cast<std::uint16_t>(sealed->size()));
    body.append(nonce);
    body.append(padded(nonce.size()) - nonce.size(), '\0');
    body.append(*sealed);
    body.append(padded(sealed->size()) - sealed->size(), '\0');
    ntp::appendField(packet, kAuthenticator, body);
    return packet;
}

// Fields before the authenticator must include one whose body is uniqueId zero-padded to 4. The
// sealed part must open with s2cKey over the raw bytes before the authenticator and the nonce. New
// cookies are taken only from the opened fields.
Result<std::vector<std::string>> verifyAnswer(std::string_view raw, const ntp::Packet& answer,
                                              std::string_view uniqueId, std::string_view s2cKey) {
    if (!answer.fieldsWhole)
        return fail("the answer's extension fields are malformed");
    const ntp::ExtensionField* auth = nullptr;
    bool idEchoed = false;
    // The search stops at the first authenticator, so an identifier after it does not count.
    for (const auto& f : answer.fields) {
        if (f.type == kAuthenticator) {
            auth = &f;
            break;
        }
        if (f.type == kUniqueIdentifier && f.body.size() == padded(uniqueId.size()) &&
            f.body.substr(0, uniqueId.size()) == uniqueId)
            idEchoed = true;
    }
    if (!auth)
        return fail("the answer is not authenticated");
    if (!idEchoed)
        return fail("the answer is not for this request (unique identifier)");
    const std::string_view body = auth->body;
    if (body.size() < 4)
        return fail("the answer's authenticator is malformed");
    const std::size_t nonceLength = get16(body, 0);
    const std::size_t sealedLength = get16(body, 2);
    // Example: a 40-byte body with nonce length 16 and sealed length 20 needs 4 + 16 + 20 = 40 and
    // passes; a zero-length nonce is refused.
    if (nonceLength == 0 || 4 + padded(nonceLength) + padded(sealedLength) > body.size())
        return fail("the answer's authenticator is malformed");
    const std::string_view nonce = body.substr(4, nonceLength);
    const std::string_view sealed = body.substr(4 + padded(nonceLength), sealedLength);
    auto plain = sivOpen(s2cKey, {raw.substr(0, auth->offset), nonce}, sealed);
    if (!plain)
        return fail("the answer does not authenticate");
    const auto fields = ntp::parseFields(*plain, 0);
    if (!fields)
        return fail("the answer's sealed fields are malformed");
    // Empty, too long or surplus cookies are dropped; an answer that authenticates but carries no
    // cookie gives an empty list, not a failure.
    std::vector<std::string> cookies;
    for (const auto& f : *fields)
        if (f.type == kCookie && !f.body.empty() && f.body.size() <= kMaxCookie &&
            cookies.size() < kMaxCookies)
            cookies.emplace_back(f.body);
    return cookies;
}

// A NAK is stratum 0 with kiss code NTSN and the request's unique identifier; unlike verifyAnswer
// it needs no authenticator, and the identifier may stand anywhere among the fields.
bool isNak(const ntp::Packet& answer, std::string_view uniqueId) {
    if (answer.header.stratum != 0 || ntp::kissCode(answer.header) != "NTSN" || !answer.fieldsWhole)
        return false;
    for (const auto& f : answer.fields)
        if (f.type == kUniqueIdentifier && f.body.size() == padded(uniqueId.size()) &&
            f.body.substr(0, uniqueId.size()) == uniqueId)
            return true;
    return false;
}

} // namespace vt::nts
