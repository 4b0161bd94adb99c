/*
 * Implements Variant over the storage index: 0 empty, 1 int16, 2 int32, 3 Bool, 4 string, and 5–7
 * pointers to int16, int32 and string. The conversions first read through a reference with
 * value(), so a reference converts exactly like the value it points at. Only isByRef, assign and
 * operator== treat references differently. toInt16, toString and toBool are built on toInt32.
 */
#include "outside/automation/variant.h"

#include <charconv>
#include <limits>

namespace vt::automation {

// The pointer is stored as given; the Variant does not own it, so the storage must outlive every
// use.
Variant Variant::ref(std::int16_t* p) {
    Variant v;
    v.v_ = p;
    return v;
}
Variant Variant::ref(std::int32_t* p) {
    Variant v;
    v.v_ = p;
    return v;
}
Variant Variant::ref(std::string* p) {
    Variant v;
    v.v_ = p;
    return v;
}

bool Variant::isByRef() const {
    // Relies on the pointer alternatives being last in Storage; reordering the variant breaks this
    // and value().
    return v_.index() >= 5;
}

Variant Variant::value() const {
    switch (v_.index()) {
    case 5:
        return Variant(*std::get<5>(v_));
    case 6:
        return Variant(*std::get<6>(v_));
    case 7:
        return Variant(*std::get<7>(v_));
    default:
        return *this;
    }
}

VarType Variant::type() const {
    switch (v_.index()) {
    case 1:
    case 5:
        return VarType::Int16;
    case 2:
    case 6:
        return VarType::Int32;
    case 3:
        return VarType::Bool;
    case 4:
    case 7:
        return VarType::String;
    default:
        return VarType::Empty;
    }
}

std::optional<std::int32_t> Variant::toInt32() const {
    const Variant v = value();
    switch (v.v_.index()) {
    case 0:
        return 0;
    case 1:
        return std::get<1>(v.v_);
    case 2:
        return std::get<2>(v.v_);
    case 3:
        // A boolean yields −1 or 0.
        return std::get<3>(v.v_).v;
    case 4: {
        std::string_view s = std::get<4>(v.v_);
        // Only spaces are trimmed, not other whitespace.
        while (!s.empty() && s.front() == ' ')
            s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ')
            s.remove_suffix(1);
        // A leading '+' is stripped before parsing, so " +42 " yields 42. "12a", an empty string
        // and values outside 32 bits yield nullopt.
        if (!s.empty() && s.front() == '+')
            s.remove_prefix(1);
        std::int32_t out = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        if (s.empty() || ec != std::errc() || end != s.data() + s.size())
            return std::nullopt;
        return out;
    }
    default:
        return std::nullopt;
    }
}

std::optional<std::int16_t> Variant::toInt16() const {
    // For example, "40000" converts to 32 bits but falls outside the 16-bit range, so the result
    // is nullopt.
    auto v = toInt32();
    if (!v || *v < std::numeric_limits<std::int16_t>::min() ||
        *v > std::numeric_limits<std::int16_t>::max())
        return std::nullopt;
    return static_cast<std::int16_t>(*v);
}

std::string Variant::toString() const {
    const Variant v = value();
    if (v.v_.index() == 4)
        return std::get<4>(v.v_);
    if (v.v_.index() == 0)
        return {};
    // The dereference holds because toInt32 always has a value for indices 1–3. True therefore
    // becomes "-1".
    return std::to_string(*v.toInt32());
}

bool Variant::toBool() const {
    const Variant v = value();
    if (v.type() == VarType::String) {
        const std::string& s = std::get<4>(v.v_);
        // Besides "True" and "true", any numeric string other than zero is true, e.g. "2". "False"
        // is false.
        return s == "True" || s == "true" || (v.toInt32() && *v.toInt32() != 0);
    }
    auto i = v.toInt32();
    return i && *i != 0;
}

// For a reference, the input is converted to the referenced type. On a failed conversion the
// target is left unchanged and false is returned.
bool Variant::assign(const Variant& in) {
    const Variant v = in.value();
    switch (v_.index()) {
    case 5: {
        auto i = v.toInt16();
        if (!i)
            return false;
        *std::get<5>(v_) = *i;
        return true;
    }
    case 6: {
        auto i = v.toInt32();
        if (!i)
            return false;
        *std::get<6>(v_) = *i;
        return true;
    }
    // Every value converts to text, so a string reference always succeeds.
    case 7:
        *std::get<7>(v_) = v.toString();
        return true;
    default:
        *this = v;
        return true;
    }
}

bool operator==(const Variant& a, const Variant& b) {
    // A reference never equals a plain value, even with the same content. The dereferenced storage
    // is then compared by alternative, so Int16 5 differs from Int32 5.
    if (a.isByRef() != b.isByRef())
        return false;
    return a.value().v_ == b.value().v_;
}

} // namespace vt::automation
