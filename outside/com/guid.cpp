// GUID text forms.
#include "outside/com/com.h"

#include <cstdio>
#include <cstdlib>

namespace vt::com {

namespace {

// Gives 0–15 for an ASCII hex digit in either case and -1 for anything else, which readHex treats
// as failure.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads `digits` hex digits from text at pos into out; false on a non-hex character.
bool readHex(std::string_view text, std::size_t& pos, int digits, std::uint64_t& out) {
    out = 0;
    for (int i = 0; i < digits; ++i, ++pos) {
        // A position past the end counts as a non-hex character, so short text fails instead of
        // reading out of range.
        int d = pos < text.size() ? hexDigit(text[pos]) : -1;
        if (d < 0)
            return false;
        // Each digit shifts the total left by four bits: "1A" gives 0x1 and then 0x1A, which is
        // 26.
        out = out << 4 | static_cast<std::uint64_t>(d);
    }
    return true;
}

} // namespace

std::optional<Guid> Guid::parse(std::string_view text) {
    // The braced form of 38 characters is cut to its inner 36. Any other text must already be 36
    // characters: 8-4-4-4-12 hex digits and four dashes.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    if (text.size() != 36)
        return std::nullopt;
    Guid g;
    std::size_t pos = 0;
    std::uint64_t v = 0;
    // Indexes without a bounds check and relies on the length of 36 checked above.
    auto dash = [&] { return text[pos++] == '-'; };
    if (!readHex(text, pos, 8, v))
        return std::nullopt;
    g.data1 = static_cast<std::uint32_t>(v);
    if (!dash() || !readHex(text, pos, 4, v))
        return std::nullopt;
    g.data2 = static_cast<std::uint16_t>(v);
    if (!dash() || !readHex(text, pos, 4, v))
        return std::nullopt;
    g.data3 = static_cast<std::uint16_t>(v);
    if (!dash())
        return std::nullopt;
    // The last eight bytes are read as hex pairs, with the fourth dash before the third pair to
    // match the 4-12 split of the text form.
    for (int i = 0; i < 8; ++i) {
        if (i == 2 && !dash())
            return std::nullopt;
        if (!readHex(text, pos, 2, v))
            return std::nullopt;
        g.data4[i] = static_cast<std::uint8_t>(v);
    }
    return g;
}

std::string Guid::toString() const {
    // The braced form has 38 characters, which with the terminator fill all 39 bytes.
    char buf[39];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1,
                  data2, data3, data4[0], data4[1], data4[2], data4[3], data4[4], data4[5],
                  data4[6], data4[7]);
    return buf;
}

// Prints the offending text and aborts instead of returning empty, so a bad literal stops the
// program.
Guid guid(std::string_view text) {
    auto g = Guid::parse(text);
    if (!g) {
        std::fprintf(stderr, "malformed GUID literal: %.*s\n", static_cast<int>(text.size()),
                     text.data());
        std::abort();
    }
    return *g;
}

} // namespace vt::com
