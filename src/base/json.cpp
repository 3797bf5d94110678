/*
 * Shields callers from the JSON parser's exceptions and from deep recursion. parse_json first has
 * json_depth scan the raw text, and only text within the limit reaches the parser, whose
 * exceptions become error results. replace_lone_surrogate_escapes is a separate pass that
 * parse_json does not run, so it has to come before parsing where lone surrogates are to be
 * accepted.
 */
#include "base/json.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "base/text.h"

namespace vornel {

namespace {

constexpr size_t kMaxJsonErrorBytes = 300;

// The value of the four hex digits at text[at…], or nothing.
std::optional<uint32_t> hex4(std::string_view text, size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    uint32_t value = 0;
    const char* end = text.data() + at + 4;
    const auto [stop, error] = std::from_chars(text.data() + at, end, value, 16);
    // Fewer than four hex digits stop the conversion early, so "12g4" gives nothing rather than
    // 0x12.
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

bool is_high_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string replace_lone_surrogate_escapes(std::string_view text) {
    std::string out(text);
    bool in_string = false;
    for (size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (!in_string) {
            in_string = c == '"';
            continue;
        }
        if (c == '"') {
            in_string = false;
        } else if (c == '\\' && i + 1 < out.size()) {
            const auto unit = out[i + 1] == 'u' ? hex4(out, i + 2) : std::nullopt;
            if (unit && is_high_surrogate(*unit) && i + 8 <= out.size() && out.compare(i + 6, 2, "\\u") == 0) {
                if (const auto next = hex4(out, i + 8); next && is_low_surrogate(*next)) {
                    i += 11;  // a whole pair
                    continue;
                }
            }
            // Four characters replace four, so the positions after them stay valid.
            if (unit && (is_high_surrogate(*unit) || is_low_surrogate(*unit))) out.replace(i + 2, 4, "fffd");
            // Skipping the escaped character keeps \" from ending the string.
            i += unit ? 5 : 1;
        }
    }
    return out;
}

size_t json_depth(std::string_view text, size_t limit) {
    size_t depth = 0;
    size_t deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            // With the default limit of 257, stopping here is still enough for parse_json to see
            // more than 256.
            if (deepest >= limit) return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Unmatched closers never get here, so depth cannot wrap below 0.
            --depth;
        }
    }
    return deepest;
}

Result<Json> parse_json(std::string_view text) {
    if (json_depth(text) > kMaxJsonDepth)
        return make_error("JSON 嵌套超过 " + std::to_string(kMaxJsonDepth) + " 层");
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        // The parser quotes the token it stopped at, which may be the whole of a huge input.
        return make_error(shorten_utf8(e.what(), kMaxJsonErrorBytes));
    }
}

}  // namespace vornel
