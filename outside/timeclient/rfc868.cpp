/*
 * Converts between 32-bit RFC 868 counters and Unix seconds, and reads the four big-endian answer
 * bytes.
 */
#include "outside/timeclient/rfc868.h"

namespace vt::timeproto {

std::int64_t unixFromTimeValue(std::uint32_t value) {
    std::int64_t since1900 = value;
    // For example, 0x7FFFFFFF is taken as 2^32 + 2^31 - 1 seconds since 1900, which falls after
    // the wrap.
    if (value < 0x80000000u)
        since1900 += std::int64_t(1) << 32; // after the wrap of 2036
    return since1900 - kEpochDelta;
}

std::uint32_t timeValueFromUnix(std::int64_t unixSeconds) {
    // The unsigned casts wrap the count modulo 2^32: Unix 0 gives 2208988800.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(unixSeconds + kEpochDelta));
}

std::optional<std::uint32_t> parseAnswer(std::string_view bytes) {
    if (bytes.size() < 4)
        return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return v;
}

} // namespace vt::timeproto
