// A reader of a fuzz input: takes small numbers and length-prefixed pieces from its front, so a
// target can build structured cases (links, pieces of a reply) from one byte string. Reading
// past the end yields zeros and empty pieces, never an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vt::fuzz {

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size)
        : rest_(reinterpret_cast<const char*>(data), size) {}

    bool empty() const { return rest_.empty(); }
    std::size_t size() const { return rest_.size(); }

    std::uint8_t byte() {
        if (rest_.empty())
            return 0;
        const auto b = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return b;
    }
    // Up to eight bytes, little-endian.
    std::uint64_t u64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= static_cast<std::uint64_t>(byte()) << (8 * i);
        return v;
    }
    // Up to n bytes.
    std::string_view bytes(std::size_t n) {
        const std::string_view out = rest_.substr(0, n);
        rest_.remove_prefix(out.size());
        return out;
    }
    // A piece whose length (at most 255) is the next byte.
    std::string_view piece() { return bytes(byte()); }
    std::string_view rest() {
        const std::string_view out = rest_;
        rest_ = {};
        return out;
    }

  private:
    std::string_view rest_;
};

} // namespace vt::fuzz
