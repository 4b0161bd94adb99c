// The value passed through dispatch calls and events: empty, a 16- or 32-bit integer, a
// boolean held as a 16-bit −1/0, a string, or a reference to a caller's 16-bit integer,
// 32-bit integer or string that the callee may change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace vt::automation {

enum class VarType { Empty, Int16, Int32, Bool, String };

class Variant {
  public:
    Variant() = default;
    Variant(std::int16_t v) : v_(v) {}
    Variant(std::int32_t v) : v_(v) {}
    Variant(bool v) : v_(Bool{static_cast<std::int16_t>(v ? -1 : 0)}) {}
    Variant(std::string v) : v_(std::move(v)) {}
    Variant(const char* v) : v_(std::string(v)) {}

    // A reference to storage the callee may read and change through assign().
    static Variant ref(std::int16_t* p);
    static Variant ref(std::int32_t* p);
    static Variant ref(std::string* p);

    // The type of the value (of the referenced storage for a reference).
    VarType type() const;
    bool isByRef() const;
    bool isEmpty() const { return type() == VarType::Empty; }

    // The value itself (a reference read through), never a reference.
    Variant value() const;
    // Integer value: integers and booleans as they are, a string holding a whole decimal
    // number, empty as 0; nullopt for anything else.
    std::optional<std::int32_t> toInt32() const;
    // As toInt32, and nullopt when the value does not fit 16 bits.
    std::optional<std::int16_t> toInt16() const;
    // Integers and booleans in decimal (a boolean as −1/0), strings as they are, empty as "".
    std::string toString() const;
    // Non-zero integers, and the strings "True"/"-1", are true.
    bool toBool() const;

    // Writes v: through the reference (converted to the referenced type) for a reference,
    // otherwise replacing this value. False when v cannot be converted.
    bool assign(const Variant& v);

    // Same type and same value (references compared by what they point at).
    friend bool operator==(const Variant& a, const Variant& b);

  private:
    struct Bool {
        std::int16_t v;
        friend bool operator==(Bool, Bool) = default;
    };
    using Storage = std::variant<std::monostate, std::int16_t, std::int32_t, Bool, std::string,
                                 std::int16_t*, std::int32_t*, std::string*>;
    Storage v_;
};

} // namespace vt::automation
