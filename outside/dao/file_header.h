// The 32 bytes that begin a catalogue database file in the engine's own form. The at-rest form
// kept between runs lacks them; start-up puts them back and the compactor strips them.
#pragma once

#include <string>

namespace vt::dao {

inline constexpr std::size_t kFileHeaderSize = 32;

// The header bytes, composed at run time from character codes:
//   0..3    00 01 00 00
//   4..18   the 15 characters "Vantora Cat DB1"
//   19..23  five 00 bytes
//   24..31  56 54 01 00 0D 0A 1A 0A ("VT", format 1, a line end and ^Z that betray text-mode
//           copies)
std::string fileHeader();

} // namespace vt::dao
