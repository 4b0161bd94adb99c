// Data-to-data rules of the socket control: text cuts, numbers read from text, the POP3
// dialogue step, and socket error numbers in the control's (Winsock) numbering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vt::keltcp {

// A library text result: cut at its first NUL and to at most 123 characters.
std::string cutHostText(std::string_view raw);

// The value of the leading number of text (blanks before it skipped, optional sign); 0 when
// the text does not start with one. Saturates far outside the 32-bit range.
std::int64_t leadingNumber(std::string_view text);

// True when text is at least 3 characters long and begins with "+OK".
bool isPositiveReply(std::string_view text);

// The longest reply line the dialogue waits for: POP3 replies are at most 512 bytes, so a
// server that keeps sending without a line end is not waited for (nor stored) without end.
inline constexpr std::size_t kMaxPopReply = 4096;

// One turn of the POP3 login dialogue that counts waiting mail.
enum class PopAction {
    Fail,  // the reply is not positive: report it, send "QUIT" and close
    Wait,  // the reply line is incomplete: wait for its rest
    Send,  // send command
    Count, // the message count is known: send command (QUIT) and report messages
    None,  // the answer to QUIT: nothing to do
};
struct PopTurn {
    PopAction action;
    int step;            // the dialogue step after this turn (negative while waiting)
    std::string reply;   // the reply text (for Count: the part after "+OK", blanks removed)
    int bytes;           // byte count of the reply text so far
    std::string command; // what to send (Fail, Send, Count)
    int messages = 0;    // Count: the number of waiting messages
};
// The turn for data (bytes long) arriving at step (1 after connecting; negative when the
// previous piece was incomplete and replySoFar holds it). A piece that may still grow into
// "+OK" (a prefix of it without line end) waits instead of failing; a reply that grows past
// kMaxPopReply bytes without its line end fails.
PopTurn popTurn(int step, std::string_view replySoFar, std::string_view data, int bytes,
                std::string_view user, std::string_view password);

// The control's error number for a system errno (10000 + the Winsock code).
int wsaFromErrno(int err);
// The control's error number for a resolver failure (h_errno).
int wsaFromHostError(int herr);

} // namespace vt::keltcp
