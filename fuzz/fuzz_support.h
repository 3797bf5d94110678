#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// What the fuzz targets share: invariant checks and a UTF-8 validator written apart from the
// one under test.
namespace vornel::fuzz {

// Ends the run the way a sanitizer does, so libFuzzer keeps the input and a replay fails.
inline void check(bool ok, const char* condition, const char* file, int line) {
    if (ok) return;
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    std::abort();
}

inline std::string_view as_text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Decodes each sequence by its lead byte, then refuses overlong forms, surrogates and code
// points past U+10FFFF: the same rules as the code under test, reached another way.
inline bool is_valid_utf8(std::string_view text) {
    constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        char32_t code_point = 0;
        if (lead < 0x80) length = 1, code_point = lead;
        else if ((lead & 0xE0) == 0xC0) length = 2, code_point = lead & 0x1F;
        else if ((lead & 0xF0) == 0xE0) length = 3, code_point = lead & 0x0F;
        else if ((lead & 0xF8) == 0xF0) length = 4, code_point = lead & 0x07;
        else return false;
        if (length == 1) {
            ++i;
            continue;
        }
        if (text.size() - i < length) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code_point = (code_point << 6) | (next & 0x3F);
        }
        if (code_point < kShortest[length] || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

}  // namespace vornel::fuzz

#define FUZZ_CHECK(condition) ::vornel::fuzz::check((condition), #condition, __FILE__, __LINE__)
