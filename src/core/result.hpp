#pragma once
// Failures are values: every fallible operation returns Result<T>, whose error carries the
// sentence the user sees. No exceptions cross a module boundary.
#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace mondrel {

struct Error {
    std::string message;
    Error() = default;
    explicit Error(std::string m) : message(std::move(m)) {}
    const std::string& what() const { return message; }
    bool operator==(const Error&) const = default;
};

template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const& { assert(!ok()); return std::get<1>(v_); }
    E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

    T value_or(T other) const& { return ok() ? std::get<0>(v_) : std::move(other); }

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : e_(std::move(error)) {}

    bool ok() const { return !e_.has_value(); }
    explicit operator bool() const { return ok(); }
    const E& error() const& { assert(!ok()); return *e_; }
    E&& error() && { assert(!ok()); return std::move(*e_); }

private:
    std::optional<E> e_;
};

using Status = Result<void>;

inline Error err(std::string message) { return Error(std::move(message)); }

}  // namespace mondrel
