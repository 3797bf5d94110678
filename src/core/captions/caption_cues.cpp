/*
 * Turns SRT text into timed cues, and cues into JSON. parse_srt gathers lines into blocks
 * separated by blank lines; parse_block then finds a block's timing line, has parse_srt_time read
 * both ends and joins the other lines into the cue's text. A block that does not read is dropped
 * without an error, so a malformed text gives fewer cues or none. Blocks hold views into the
 * caller's text, and the finished cue owns a copy.
 */
#include "core/captions/caption_cues.h"

#include <charconv>
#include <cmath>

#include "base/text.h"

namespace vornel {

namespace {

// Unicode white space off both ends, as a block's blank lines and its text are judged.
std::string_view trim_white_space(std::string_view text) {
    const auto chars = utf8_chars(text);
    size_t first = 0, last = chars.size();
    while (first < last && is_white_space(chars[first].code_point)) ++first;
    while (last > first && is_white_space(chars[last - 1].code_point)) --last;
    // For a blank text `first` has reached chars.size(), and the indexing below would run past the
    // end.
    if (first == last) return {};
    const char* begin = chars[first].bytes.data();
    const char* end = chars[last - 1].bytes.data() + chars[last - 1].bytes.size();
    // The result is a view into `text`, so it lives no longer than the text does.
    return {begin, static_cast<size_t>(end - begin)};
}

// An optional sign, digits with an optional fraction, an optional exponent; nothing else
// (no "inf", no hexadecimal).
std::optional<double> parse_decimal(std::string_view text) {
    text = trim_white_space(text);
    std::string_view digits = text;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    size_t i = 0, mantissa_digits = 0;
    while (i < digits.size() && digits[i] >= '0' && digits[i] <= '9') ++i, ++mantissa_digits;
    if (i < digits.size() && digits[i] == '.') {
        ++i;
        while (i < digits.size() && digits[i] >= '0' && digits[i] <= '9') ++i, ++mantissa_digits;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, while "." and a lone
    // sign stop here.
    if (mantissa_digits == 0) return std::nullopt;
    if (i < digits.size() && (digits[i] == 'e' || digits[i] == 'E')) {
        size_t j = i + 1;
        if (j < digits.size() && (digits[j] == '+' || digits[j] == '-')) ++j;
        const size_t exponent_start = j;
        while (j < digits.size() && digits[j] >= '0' && digits[j] <= '9') ++j;
        if (j == exponent_start) return std::nullopt;
        i = j;
    }
    if (i != digits.size()) return std::nullopt;
    // from_chars takes a minus sign but no plus.
    const std::string_view number = text[0] == '+' ? text.substr(1) : text;
    double value = 0.0;
    const auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // A number of the right shape can still be outside the range of a double, such as "1e999", and
    // is refused here.
    if (error != std::errc() || stop != number.data() + number.size()) return std::nullopt;
    return value;
}

// Judged by content alone, not by position: "42" counts as an index line wherever it stands in the
// block.
bool is_index_line(std::string_view line) {
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty()) return false;
    for (const char c : trimmed)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<CaptionCue> parse_block(const std::vector<std::string_view>& block) {
    if (block.size() < 2) return std::nullopt;
    std::string_view timing;
    for (const std::string_view line : block) {
        // The first line with an arrow gives the times. The text loop below skips every line with
        // an arrow, so a second one is not taken as text either.
        if (line.find("-->") != std::string_view::npos) {
            timing = line;
            break;
        }
    }
    if (timing.empty()) return std::nullopt;
    const size_t arrow = timing.find("-->");
    const auto start = parse_srt_time(trim_white_space(timing.substr(0, arrow)));
    const auto end = parse_srt_time(trim_white_space(timing.substr(arrow + 3)));
    if (!start || !end) return std::nullopt;
    std::string text;
    bool first = true;
    for (const std::string_view line : block) {
        if (line.find("-->") != std::string_view::npos || is_index_line(line)) continue;
        if (!first) text += ' ';
        text += line;
        first = false;
    }
    // An index line and a timing line alone still make a cue, with empty text.
    return CaptionCue{*start, *end, std::string(trim_white_space(text))};
}

}  // namespace

// "00:01:02,500" gives 0 × 3600 + 1 × 60 + 2 + 500 / 1000 = 62.5. What follows the comma is a
// count of milliseconds, not decimal places, so "0:0:1,5" is 1.005.
std::optional<double> parse_srt_time(std::string_view text) {
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view clock = text.substr(0, comma);
    std::vector<std::string_view> parts;
    size_t from = 0;
    // The third part ends at the next colon if there is one, so "1:2:3:4,0" reads as 1:2:3.
    while (parts.size() < 3) {
        const size_t colon = clock.find(':', from);
        parts.push_back(clock.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
        if (colon == std::string_view::npos) break;
        from = colon + 1;
    }
    if (parts.size() < 3) return std::nullopt;
    const auto hours = parse_decimal(parts[0]);
    const auto minutes = parse_decimal(parts[1]);
    const auto seconds = parse_decimal(parts[2]);
    const auto millis = parse_decimal(text.substr(comma + 1));
    if (!hours || !minutes || !seconds || !millis) return std::nullopt;
    // "1e308" hours reads, but no JSON holds the infinite time it makes.
    const double value = *hours * 3600.0 + *minutes * 60.0 + *seconds + *millis / 1000.0;
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::vector<CaptionCue> parse_srt(std::string_view text) {
    std::vector<CaptionCue> cues;
    std::vector<std::string_view> block;
    // Several blank lines in a row close an empty block, which parse_block refuses for having
    // fewer than two lines.
    const auto close_block = [&] {
        if (auto cue = parse_block(block)) cues.push_back(std::move(*cue));
        block.clear();
    };
    size_t from = 0;
    // `from` equals text.size() after a final line feed; that last pass sees an empty line, finds
    // no further feed and leaves the loop.
    while (from <= text.size()) {
        const size_t feed = text.find('\n', from);
        std::string_view line = text.substr(from, feed == std::string_view::npos ? std::string_view::npos : feed - from);
        if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (trim_white_space(line).empty()) close_block();
        else block.push_back(line);
        if (feed == std::string_view::npos) break;
        from = feed + 1;
    }
    // The last block is still open when the text does not end in a blank line.
    close_block();
    return cues;
}

Json captions_json(const std::vector<CaptionCue>& cues) {
    Json list = Json::array();
    for (const CaptionCue& cue : cues) {
        Json item = Json::object();
        item["start"] = cue.start;
        item["end"] = cue.end;
        item["text"] = cue.text;
        list.push_back(std::move(item));
    }
    return list;
}

}  // namespace vornel
