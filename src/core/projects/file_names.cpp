/*
 * Turns titles into bounded text and into file names with an extension, and checks a path's
 * extension against a format. suggested_file_name replaces forbidden characters, trims, falls back
 * to a default and adds the extension that has_output_extension later accepts. Titles count in
 * characters, not bytes.
 */
#include "core/projects/file_names.h"

#include "base/text.h"

namespace vornel {

namespace {

// Device names that Windows reserves whatever the extension.
bool is_reserved_device_name(std::string_view stem) {
    const std::string upper = ascii_upper(stem);
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    // The size test comes first, so upper[3] exists: "com1" is reserved, "COM10" and "COM0" are
    // not.
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}

}  // namespace

std::string_view output_extension(OutputFormat format) {
    switch (format) {
        case OutputFormat::Mp4: return "mp4";
        case OutputFormat::Webm: return "webm";
        case OutputFormat::Gif: return "gif";
    }
    return "mp4";
}

bool has_output_extension(const std::filesystem::path& path, OutputFormat format) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return false;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    return ascii_upper(std::string_view(name).substr(dot + 1)) == ascii_upper(output_extension(format));
}

std::string capped_title(std::string_view title) {
    // A character is at most 4 bytes and an invalid byte becomes one character: the cap's
    // characters lie within this many bytes, however long the title.
    const std::string clean = sanitize_utf8(title.substr(0, 4 * kMaxTitleChars));
    size_t count = 0;
    for (size_t i = 0; i < clean.size(); ++i) {
        // In valid UTF-8 every character begins with a byte that is no continuation byte.
        if ((static_cast<unsigned char>(clean[i]) & 0xC0) != 0x80 && count++ == kMaxTitleChars) return clean.substr(0, i);
    }
    return clean;
}

std::string suggested_file_name(std::string_view title, OutputFormat format) {
    const std::string clean = sanitize_utf8(title);
    std::string name;
    size_t count = 0;
    for (const Utf8Char& c : utf8_chars(clean)) {
        if (count++ == kMaxTitleChars) break;
        const bool control = c.code_point < 32 || (c.code_point >= 127 && c.code_point <= 159);
        // The test below 128 must come before the cast: U+012F narrowed to a char would be 0x2F
        // and pass for "/".
        const bool forbidden = c.code_point < 128 && std::string_view("<>:\"/\\|?*").find(static_cast<char>(c.code_point)) !=
                                                         std::string_view::npos;
        if (control || forbidden) name += '_';
        else name += c.bytes;
    }
    const size_t begin = name.find_first_not_of(". ");
    // Trimmed after the replacement: " .a:b. " becomes "a_b", and a title of dots and spaces alone
    // becomes empty and takes the default name.
    name = begin == std::string::npos ? std::string() : name.substr(begin, name.find_last_not_of(". ") - begin + 1);
    if (name.empty()) name = "录制";
    // The stem ends at the first dot, so "con.txt" gives "_con.txt.mp4".
    const std::string_view stem = std::string_view(name).substr(0, name.find('.'));
    const std::string prefix = is_reserved_device_name(stem) ? "_" : "";
    return prefix + name + "." + std::string(output_extension(format));
}

}  // namespace vornel
