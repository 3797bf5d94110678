/*
 * Checks that parse_json returns an error value, not an exception or a crash, for text that is
 * malformed, nested too deeply or holds numbers too large for a double.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"

namespace vornel {
namespace {

// Puts nothing in the middle: nested(2) is [[]], but with an object opener the innermost value is
// missing. That form serves only where the depth limit must be hit before the syntax error.
std::string nested(size_t depth, const std::string& open = "[", const std::string& close = "]") {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += open;
    for (size_t i = 0; i < depth; ++i) text += close;
    return text;
}

TEST(ParseJson, OutsideTextNeverThrowsAndHostileTextIsAnError) {
    struct Case {
        std::string text;
        bool ok;
        std::string error_part;
    };
    // The limit itself is accepted and one level more is refused. The object row wraps a
    // full-depth text once more, which also makes it one level too deep.
    const std::vector<Case> cases = {
        {R"({"a":[1,2,{"b":null}]})", true, ""},
        {nested(kMaxJsonDepth), true, ""},
        {nested(kMaxJsonDepth + 1), false, "嵌套超过 256 层"},
        {nested(100000), false, "嵌套超过 256 层"},
        {"{\"k\":" + nested(kMaxJsonDepth, "{\"k\":", "}") + "}", false, "嵌套超过 256 层"},
        // Brackets inside strings are text, not nesting.
        {"\"" + std::string(1000, '[') + "\\\"" + "\"", true, ""},
        {R"({"q":1e400})", false, "number overflow"},
        {R"([-1e400])", false, "number overflow"},
        {"{not json", false, "parse error"},
        {"", false, "parse error"},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_json(c.text);
        EXPECT_EQ(parsed.ok(), c.ok) << c.text.substr(0, 60);
        // Only part of the message is compared, since the rest of a parse error comes from the
        // JSON library.
        if (!parsed) EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
    }
}

}  // namespace
}  // namespace vornel
