#pragma once

#include <nlohmann/json.hpp>
#include <string>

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

}  // namespace vornel
