// Results of fallible calls: a value or an error with a number and a clear text.
// Shared by every library of the system; no Qt, no exceptions across library boundaries.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vt {

// A failure: a number (0 when the source has none) and a text fit to show a user.
struct Error {
    int code = 0;
    std::string text;
};

// Either a T or an Error. Check with ok() (or operator bool) before value().
template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

// Success or an Error, for calls that give nothing back.
template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : failed_(true), error_(std::move(error)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }

private:
    bool failed_ = false;
    Error error_;
};

using Status = Result<void>;

inline Status okStatus() { return {}; }
inline Error fail(std::string text, int code = 0) { return Error{code, std::move(text)}; }

} // namespace vt
