// The Time protocol's (RFC 868) answer: four bytes, big-endian, seconds since
// 1900-01-01 00:00:00 UTC, modulo 2^32.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vt::timeproto {

// Seconds from 1900-01-01 to 1970-01-01.
inline constexpr std::int64_t kEpochDelta = 2208988800;

// Seconds since 1970 for a 32-bit Time-protocol value. The counter wraps on
// 2036-02-07 06:28:16 UTC; values below 2^31 are read as after that wrap, so the
// answers of 1968-01-20 to 2104-02-26 are read correctly.
std::int64_t unixFromTimeValue(std::uint32_t value);

// The 32-bit Time-protocol value for seconds since 1970 (the counter modulo 2^32).
std::uint32_t timeValueFromUnix(std::int64_t unixSeconds);

// Reads an answer: nullopt when fewer than 4 bytes came; extra bytes are ignored.
std::optional<std::uint32_t> parseAnswer(std::string_view bytes);

} // namespace vt::timeproto
