#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vornel {

// Members keep the order in which they were added: files and results are written in a fixed order.
using Json = nlohmann::ordered_json;

// Compact form, as commands return it. Invalid UTF-8 in texts is replaced, never thrown on.
inline std::string to_compact_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Two-space pretty form without a final newline, as files are written.
inline std::string to_pretty_json(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Nesting deeper than this is refused before parsing: what this system reads is a few levels
// deep, and the parser's and the printer's recursion must not meet the stack's end.
inline constexpr size_t kMaxJsonDepth = 256;

// How deep `text` nests arrays and objects, counted outside strings; stops counting past `limit`.
size_t json_depth(std::string_view text, size_t limit = kMaxJsonDepth + 1);

// The text with every escape of a lone UTF-16 surrogate ("\ud800" not followed by a low one, or
// a low one alone) replaced by "\ufffd": such text is valid JSON, but the parser refuses it, as
// its decoded string would be no UTF-8. Text outside strings is kept as it is.
std::string replace_lone_surrogate_escapes(std::string_view text);

// Parses text from outside (arguments, requests, files). Never throws: a syntax error, a number
// out of range and nesting past kMaxJsonDepth are errors whose text is the parser's.
Result<Json> parse_json(std::string_view text);

}  // namespace vornel
