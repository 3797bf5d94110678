#include "base/json.h"

#include "base/text.h"

namespace vornel {

namespace {

constexpr size_t kMaxJsonErrorBytes = 300;

}  // namespace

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
            if (deepest >= limit) return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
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
