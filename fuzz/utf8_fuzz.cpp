// Text from other programs and users: sanitising, splitting into characters, cutting, and the
// stream reader's rule for a sequence cut by a chunk boundary.
#include <algorithm>

#include "base/text.h"
#include "fuzz_support.h"

using namespace vornel;

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string encode(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// A child's output read in chunks keeps the tail that may still complete a character for the
// next chunk; the text must come out as if it had been read in one piece. One-byte chunks put a
// boundary after every byte for the cost of one pass.
std::string read_in_chunks(std::string_view input, size_t chunk) {
    std::string pending;
    std::string out;
    for (size_t at = 0; at < input.size(); at += chunk) {
        pending.append(input.substr(at, chunk));
        const size_t keep = incomplete_utf8_tail(pending);
        FUZZ_CHECK(keep <= 3 && keep <= pending.size());
        out += sanitize_utf8(std::string_view(pending).substr(0, pending.size() - keep));
        pending.erase(0, pending.size() - keep);
    }
    return out + sanitize_utf8(pending);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const bool valid = fuzz::is_valid_utf8(input);

    const std::string clean = sanitize_utf8(input);
    FUZZ_CHECK(fuzz::is_valid_utf8(clean));
    FUZZ_CHECK(sanitize_utf8(clean) == clean);
    FUZZ_CHECK(valid == (clean == input));

    // Every byte lands in exactly one character; a bad byte stands alone as U+FFFD.
    std::string joined;
    std::string replaced;
    for (const Utf8Char& c : utf8_chars(input)) {
        joined += c.bytes;
        const bool bad = c.bytes.size() == 1 && c.code_point == 0xFFFD;
        FUZZ_CHECK(bad || encode(c.code_point) == c.bytes);
        replaced += bad ? kReplacement : c.bytes;
    }
    FUZZ_CHECK(joined == input);
    FUZZ_CHECK(replaced == clean);

    FUZZ_CHECK(read_in_chunks(input, 1) == clean);
    if (size > 0) FUZZ_CHECK(read_in_chunks(input, 2 + data[0] % 15) == clean);

    // Cut at a character boundary: still valid, a prefix, no longer than asked plus the "…".
    const size_t limit = size == 0 ? 0 : data[0] % (clean.size() + 1);
    const std::string shortened = shorten_utf8(clean, limit);
    FUZZ_CHECK(fuzz::is_valid_utf8(shortened));
    if (clean.size() <= limit) {
        FUZZ_CHECK(shortened == clean);
    } else {
        constexpr std::string_view kEllipsis = "…";
        FUZZ_CHECK(shortened.size() >= kEllipsis.size() && shortened.ends_with(kEllipsis));
        const std::string_view kept = std::string_view(shortened).substr(0, shortened.size() - kEllipsis.size());
        FUZZ_CHECK(kept.size() <= limit && clean.starts_with(kept));
    }

    if (is_blank(input)) FUZZ_CHECK(valid);
    return 0;
}
