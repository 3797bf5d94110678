#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Text as the system meets it: UTF-8 from other programs and users, which may be invalid.
namespace vornel {

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// How many bytes at the end of `bytes` start a sequence that more bytes may still complete.
size_t incomplete_utf8_tail(std::string_view bytes);

struct Utf8Char {
    char32_t code_point;
    std::string_view bytes;
};

// The characters of the text; each byte of an invalid sequence is one U+FFFD.
std::vector<Utf8Char> utf8_chars(std::string_view text);

// Unicode's White_Space property.
bool is_white_space(char32_t c);
// Nothing but white space (also when empty). Invalid bytes are not white space.
bool is_blank(std::string_view text);

inline constexpr std::string_view kAsciiSpace = " \t\r\n\f\v";
// Without the given characters at either end.
std::string_view trim(std::string_view text, std::string_view characters = kAsciiSpace);

// At most `max_bytes` of the text, cut at a character boundary, with "…" when cut.
std::string shorten_utf8(std::string_view text, size_t max_bytes);

// ASCII letters in upper case; every other byte as it is.
std::string ascii_upper(std::string_view text);

// The whole text as a number of type T, or nothing: no white space, no trailing characters, no
// leading '+', nothing out of T's range.
template <class T>
std::optional<T> parse_whole_number(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

}  // namespace vornel
