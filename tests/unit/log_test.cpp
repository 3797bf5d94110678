/*
 * Checks how filter text becomes a level per target, and how one record becomes one line of text.
 * The filter tests parse a string and then query the result for a target; the line tests inspect
 * the string that format_line returns, with colour asked for or not.
 */
#include <gtest/gtest.h>

#include <regex>

#include "base/log.h"

namespace vornel::log {
namespace {

TEST(LogFilter, ParsesBareLevelsAndTargetEntries) {
    struct Case {
        const char* text;
        std::string_view target;
        Level expected;
    };
    // Without a bare level, a target that no entry covers falls back to Info: in the last case
    // "vornel=debug" leaves "other" at Info.
    const Case cases[] = {
        {"debug", "vornel::core::windows", Level::Debug},
        {"WARN", "vornel", Level::Warn},
        {"warn,vornel::core::windows=debug", "vornel::core::windows", Level::Debug},
        {"warn,vornel::core::windows=debug", "vornel::core::projects", Level::Warn},
        // A target entry covers the modules below it, and the most specific entry wins.
        {"error,vornel=info,vornel::core::recorder=trace", "vornel::core::recorder::audio", Level::Trace},
        {"error,vornel=info", "vornel::core::recorder", Level::Info},
        // A name that merely starts with the target is another target.
        {"error,vornel=info", "vornel_library", Level::Error},
        {"vornel=debug", "other", Level::Info},
    };
    for (const Case& c : cases) {
        const auto filter = Filter::parse(c.text);
        // ASSERT, because the next line dereferences the result.
        ASSERT_TRUE(filter) << c.text;
        EXPECT_EQ(filter->level_for(c.target), c.expected) << c.text << " / " << c.target;
    }
}

TEST(LogFilter, RejectsMalformedText) {
    for (const char* text : {"", "loud", "vornel=loud", "=debug", " , "}) {
        EXPECT_FALSE(Filter::parse(text)) << '"' << text << '"';
    }
}

TEST(LogLine, HasUtcTimestampLevelTargetMessageAndFields) {
    const std::string line = format_line(Level::Info, "vornel::core::projects::media", "media:// 请求",
                                         {{"path", quoted("/a/b")}, {"status", "206"}}, false);
    // regex_match must consume the whole line, so an extra field fails. Digits stand in for the
    // timestamp alone, which differs on each run.
    const std::regex shape(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO vornel::core::projects::media: media:// 请求 path="/a/b" status=206$)");
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    // The last argument was false, so no escape byte may appear.
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
}

TEST(LogLine, ColourOnlyWhenAsked) {
    EXPECT_NE(format_line(Level::Warn, "vornel", "x", {}, true).find("\x1b["), std::string::npos);
    EXPECT_EQ(format_line(Level::Warn, "vornel", "x", {}, false).find("\x1b["), std::string::npos);
}

}  // namespace
}  // namespace vornel::log
