#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// Names that leave the library: file names proposed for copies and exports.
namespace vornel {

enum class OutputFormat { Mp4, Webm, Gif };

std::string_view output_extension(OutputFormat format);

// Titles and the file names made from them keep at most this many characters.
inline constexpr size_t kMaxTitleChars = 80;

// The first kMaxTitleChars characters of a title (invalid UTF-8 replaced): what is written, and
// what is read back however long the file's title is.
std::string capped_title(std::string_view title);

// A file name safe on every common file system: at most 80 characters before the extension.
std::string suggested_file_name(std::string_view title, OutputFormat format);

// The last component is an ordinary file name with a "." after its first character, and the
// text after its last "." is the format's extension in any ASCII case ("demo.MP4"; not ".mp4").
bool has_output_extension(const std::filesystem::path& path, OutputFormat format);

}  // namespace vornel
