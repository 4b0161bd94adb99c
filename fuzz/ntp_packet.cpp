// An NTP answer as the client reads it. Raw bytes (first byte even): the packet reads when, and
// only when, it has 48 to 2048 bytes; its header writes back to the same 48 bytes; extension
// fields, when whole, cover the rest exactly; a usable verdict means a synchronised server's
// answer to this request; and no such bytes ever pass as an NTS answer under our key (nobody
// without the key can make the authenticator). Structured (first byte odd): an authenticated
// answer built from the input opens to the cookies sealed in it, and with any one byte changed
// it is refused.
#include "fuzz/check.h"
#include "fuzz/input.h"
#include "outside/ntp/nts.h"
#include "outside/ntp/packet.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace vt;

const std::string kKey(32, '\x5a');
const std::string kUid(32, '\x75');

void raw(std::string_view bytes) {
    const auto p = ntp::parsePacket(bytes);
    VT_FUZZ_CHECK(p.has_value() ==
                  (bytes.size() >= ntp::kHeaderSize && bytes.size() <= ntp::kMaxPacket));
    if (!p)
        return;
    VT_FUZZ_CHECK(ntp::encodeHeader(p->header) == bytes.substr(0, ntp::kHeaderSize));
    if (p->fieldsWhole) {
        std::size_t at = ntp::kHeaderSize;
        for (const auto& f : p->fields) {
            VT_FUZZ_CHECK(f.offset == at && f.length >= 4 && f.length % 4 == 0);
            VT_FUZZ_CHECK(f.body.data() == bytes.data() + at + 4 && f.body.size() == f.length - 4);
            at += f.length;
        }
        VT_FUZZ_CHECK(at == bytes.size());
    } else {
        VT_FUZZ_CHECK(p->fields.empty());
    }
    const ntp::Header& h = p->header;
    const ntp::Check c = ntp::checkAnswer(h, h.origin);
    if (c.verdict == ntp::Verdict::Usable)
        VT_FUZZ_CHECK(h.mode == ntp::kModeServer && h.stratum >= 1 && h.stratum <= 15 &&
                      h.leap != 3 && h.receive != 0 && h.transmit != 0 && c.reason.empty());
    VT_FUZZ_CHECK(ntp::checkAnswer(h, h.origin + 1).verdict == ntp::Verdict::NotOurs);
    for (char k : ntp::kissCode(h))
        VT_FUZZ_CHECK(k >= 0x20 && k < 0x7f);
    VT_FUZZ_CHECK(!nts::verifyAnswer(bytes, *p, kUid, kKey));
    if (nts::isNak(*p, kUid))
        VT_FUZZ_CHECK(h.stratum == 0 && ntp::kissCode(h) == "NTSN");
}

void structured(fuzz::Input& in) {
    std::string header(in.bytes(ntp::kHeaderSize));
    header.resize(ntp::kHeaderSize, '\0');
    std::string packet = header;
    ntp::appendField(packet, nts::kUniqueIdentifier, kUid);
    std::string plain;
    std::vector<std::string> cookies;
    const int count = 1 + in.byte() % 10;
    for (int i = 0; i < count; ++i) {
        // Cookies are whole words of at least 12 bytes (a field has 16 or more): a field's
        // padding would become part of the cookie.
        std::string c(in.piece());
        c.resize(std::max<std::size_t>(12, (c.size() + 3) / 4 * 4), '\x01');
        ntp::appendField(plain, nts::kCookie, c);
        if (cookies.size() < nts::kMaxCookies)
            cookies.push_back(c);
    }
    std::string nonce(in.bytes(16));
    nonce.resize(16, '\x02');
    auto sealed = nts::sivSeal(kKey, {packet, nonce}, plain);
    VT_FUZZ_CHECK(sealed.ok());
    std::string body = {0, 16, static_cast<char>(sealed->size() >> 8),
                        static_cast<char>(sealed->size() & 0xff)};
    body += nonce + *sealed;
    ntp::appendField(packet, nts::kAuthenticator, body);
    if (packet.size() > ntp::kMaxPacket)
        return;
    const auto p = ntp::parsePacket(packet);
    VT_FUZZ_CHECK(p && p->fieldsWhole);
    auto opened = nts::verifyAnswer(packet, *p, kUid, kKey);
    VT_FUZZ_CHECK(opened.ok() && *opened == cookies);
    std::string changed = packet;
    const std::size_t at = in.u64() % changed.size();
    changed[at] = static_cast<char>(changed[at] ^ (1 | in.byte()));
    const auto q = ntp::parsePacket(changed);
    VT_FUZZ_CHECK(q.has_value());
    VT_FUZZ_CHECK(!nts::verifyAnswer(changed, *q, kUid, kKey));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0) {
        raw(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    } else {
        fuzz::Input in(data + 1, size - 1);
        structured(in);
    }
    return 0;
}
