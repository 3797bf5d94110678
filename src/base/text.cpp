/*
 * Checks, decodes, repairs and cuts UTF-8 text held in plain byte strings. One strict check of a
 * single sequence drives both the repair and the split into characters: a length moves the scan on
 * by that much, while 0 makes it replace one byte and try again at the next. The blank test builds
 * on that split. Trimming, shortening and upper-casing work on raw bytes and do not validate their
 * input.
 */
#include "base/text.h"

#include <algorithm>

namespace vornel {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is invalid or cut short.
size_t utf8_sequence_length(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    size_t len = 0;
    // These bounds apply to the second byte only, and four lead bytes narrow them: E0 and F0 to
    // bar overlong forms, ED to bar surrogates, F4 to bar values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Must precede the reads below, which would otherwise run past the end of the view.
    if (i + len > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (size_t k = 2; k < len; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return len;
}

char32_t decode(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) return lead;
    // Keeps the lead's payload bits: mask 1F, 0F or 07 for two, three or four bytes. E2 82 AC
    // starts as 2, becomes 82, then 20AC. The sequence must already have passed the length check.
    char32_t code_point = lead & (0x7F >> sequence.size());
    for (size_t k = 1; k < sequence.size(); ++k)
        code_point = (code_point << 6) | (static_cast<unsigned char>(sequence[k]) & 0x3F);
    return code_point;
}

}  // namespace

std::string sanitize_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Valid runs are copied whole: a large text that is already valid costs one copy.
    size_t run = 0;
    size_t i = 0;
    while (i < bytes.size()) {
        const size_t len = utf8_sequence_length(bytes, i);
        if (len == 0) {
            out.append(bytes.substr(run, i - run));
            out += kReplacement;
            // Only one byte is skipped, so a valid character right after a bad byte survives. E2
            // 82 followed by "A" yields two replacements, then "A".
            run = ++i;
        } else {
            i += len;
        }
    }
    out.append(bytes.substr(run));
    return out;
}

size_t incomplete_utf8_tail(std::string_view bytes) {
    // Three steps back suffice, since an unfinished sequence has at most three of its four bytes.
    // For a tail of E2 82 the lead is found at back = 2 and needs 3, so the result is 2; with AC
    // added it is 0.
    for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const unsigned char c = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte: keep looking for the lead
        const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return need > back ? back : 0;
    }
    return 0;
}

std::vector<Utf8Char> utf8_chars(std::string_view text) {
    std::vector<Utf8Char> chars;
    size_t i = 0;
    while (i < text.size()) {
        const size_t len = utf8_sequence_length(text, i);
        if (len == 0) {
            // The original byte stays beside the replacement code point, so the pieces still cover
            // the whole text.
            chars.push_back({U'\uFFFD', text.substr(i, 1)});
            ++i;
        } else {
            chars.push_back({decode(text.substr(i, len)), text.substr(i, len)});
            i += len;
        }
    }
    return chars;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_blank(std::string_view text) {
    const std::vector<Utf8Char> chars = utf8_chars(text);
    // Empty text is blank, while an invalid byte decodes to U+FFFD and makes the text not blank.
    return std::all_of(chars.begin(), chars.end(), [](const Utf8Char& c) { return is_white_space(c.code_point); });
}

std::string_view trim(std::string_view text, std::string_view characters) {
    const size_t first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    // A kept character exists here, so the second search cannot fail.
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

std::string shorten_utf8(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    // Backs off to a character's first byte: "a€" is four bytes, and a limit of 3 moves the cut to
    // 1, giving "a…". The ellipsis is added on top of the limit.
    size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "…";
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace vornel
