#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vornel {

// A failure as the user sees it: one text, shown as it stands.
struct Error {
    std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

// "保存失败：" + "No space left on device": a message with what the lower layer said.
inline Error prefixed(std::string_view prefix, std::string_view detail) {
    return Error{std::string(prefix) + std::string(detail)};
}

// A value or the user-facing text of what went wrong. No exception crosses a module boundary.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_data(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(m_data); }
    const T& value() const& { assert(ok()); return std::get<0>(m_data); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(m_data)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { assert(!ok()); return std::get<1>(m_data).message; }
    Error take_error() && { assert(!ok()); return std::get<1>(std::move(m_data)); }

private:
    std::variant<T, Error> m_data;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error.message)), m_failed(true) {}

    static Result success() { return {}; }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { assert(m_failed); return m_error; }
    Error take_error() && { return Error{std::move(m_error)}; }

private:
    std::string m_error;
    bool m_failed = false;
};

using Status = Result<void>;

namespace detail {

// What TRY yields once the result holds no error: the value moved out, or nothing for a Status.
template <class T>
T take_value(Result<T>&& result) { return std::move(result).value(); }
inline void take_value(Result<void>&&) {}

}  // namespace detail

}  // namespace vornel

#define VORNEL_TRY_JOIN_(a, b) a##b
#define VORNEL_TRY_NAME_(counter) VORNEL_TRY_JOIN_(vornel_try_, counter)
#define VORNEL_TRY_(name, ...)                                           \
    __extension__({                                                      \
        auto name = (__VA_ARGS__);                                       \
        if (!name) return std::move(name).take_error();                  \
        ::vornel::detail::take_value(std::move(name));                   \
    })

// `auto video = TRY(resolve_video(dir));`, `TRY(write_file(path, text));`: evaluates a Result or
// Status; on an error returns it unchanged from the enclosing function (which returns some Result
// or Status), else yields the value. A GNU statement expression, which GCC and Clang both build;
// the counter gives each use its own name, so that one TRY may stand inside another.
#define TRY(...) VORNEL_TRY_(VORNEL_TRY_NAME_(__COUNTER__), __VA_ARGS__)
