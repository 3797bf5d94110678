/*
 * Checks how SRT subtitle text becomes caption cues and how cues are written as JSON. parse_srt
 * splits the text into blocks and takes times and text from each; parse_srt_time reads one time
 * stamp and gives no value when it cannot; captions_json builds the array that the two JSON
 * writers print. Damaged input is expected to give skipped blocks rather than an error.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "core/captions/caption_cues.h"

namespace vornel {
namespace {

struct Cue {
    double start, end;
    std::string text;
};

TEST(ParseSrt, TurnsBlocksIntoCuesAsTheToolWritesThem) {
    struct Case {
        const char* name;
        std::string srt;
        std::vector<Cue> cues;
    };
    // In the damaged case the explicit length of 31 ends the string after the first dash of the
    // second arrow, so its timing line is torn. Cues keep the file's order and may end before they
    // start; nothing is sorted or corrected.
    const Case cases[] = {
        {"index, timing, two text lines", "1\n00:00:01,000 --> 00:00:02,500\nHello\nworld\n", {{1.0, 2.5, "Hello world"}}},
        {"two blocks in file order, unsorted",
         "1\n00:00:05,000 --> 00:00:06,000\nlater\n\n2\n00:00:01,000 --> 00:00:00,500\nend before start\n",
         {{5.0, 6.0, "later"}, {1.0, 0.5, "end before start"}}},
        {"dots instead of commas are skipped", "1\n00:00:01.000 --> 00:00:02.000\nskipped\n", {}},
        {"digit-only lines are index lines", "1\n00:00:01,000 --> 00:00:02,000\n2024\n  42  \nsaid\n",
         {{1.0, 2.0, "said"}}},
        {"a line that only starts with digits stays", "1\n00:00:01,000 --> 00:00:02,000\n42 apples\n",
         {{1.0, 2.0, "42 apples"}}},
        {"CRLF as LF", "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello\r\nworld\r\n\r\n2\r\n00:01:00,250 --> 01:00:00,000\r\nnext\r\n",
         {{1.0, 2.5, "Hello world"}, {60.25, 3600.0, "next"}}},
        {"timing line with no text gives an empty cue", "7\n00:00:03,000 --> 00:00:04,000\n", {{3.0, 4.0, ""}}},
        {"a single line is no block", "00:00:03,000 --> 00:00:04,000\n", {}},
        {"a block without a timing line is skipped", "1\njust text\nmore\n", {}},
        {"a text line before the timing line joins the text", "note\n00:00:01,000 --> 00:00:02,000\nbody\n",
         {{1.0, 2.0, "note body"}}},
        {"white-space lines end blocks, no final newline", "1\n00:00:01,000 --> 00:00:02,000\na\n \t\n2\n00:00:03,000 --> 00:00:04,000\nb",
         {{1.0, 2.0, "a"}, {3.0, 4.0, "b"}}},
        {"an unreadable time skips the block", "1\n00:00:xx,000 --> 00:00:02,000\nbad\n\n2\n00:00:03,000 --> 00:00:04,000\ngood\n",
         {{3.0, 4.0, "good"}}},
        {"lines joined untrimmed, the whole trimmed", "1\n00:00:01,000 --> 00:00:02,000\n  你好 \n世界  \n",
         {{1.0, 2.0, "你好  世界"}}},
        {"damaged: binary noise and a torn block", std::string("\x01\x02garbage\n-->\n\n1\n00:00:01,000 -->\n", 31), {}},
        {"empty text", "", {}},
    };
    for (const Case& c : cases) {
        const auto cues = parse_srt(c.srt);
        // Stops here when the counts differ, because the loop below indexes both lists by the same
        // i.
        ASSERT_EQ(cues.size(), c.cues.size()) << c.name;
        for (size_t i = 0; i < cues.size(); ++i) {
            EXPECT_DOUBLE_EQ(cues[i].start, c.cues[i].start) << c.name;
            EXPECT_DOUBLE_EQ(cues[i].end, c.cues[i].end) << c.name;
            EXPECT_EQ(cues[i].text, c.cues[i].text) << c.name;
        }
    }
}

TEST(ParseSrtTime, ReadsHoursMinutesSecondsAndMilliseconds) {
    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    // Hours, minutes and seconds are signed decimals that are added up: 01:02:03,456 is 3600 + 120
    // + 3 + 0.456 = 3723.456, and +1:-1:00,0 is 3600 - 60 = 3540. A result that overflows, such as
    // 1e308 hours, gives no value.
    const Case cases[] = {
        {"00:00:01,000", 1.0},
        {"01:02:03,456", 3723.456},
        {" 00 : 00 : 02 , 500 ", 2.5},
        {"0:0:1.5,500", 2.0},  // each part is a decimal number
        {"+1:-1:00,0", 3540.0},
        {"00:00:01:99,000", 1.0},  // parts past the third are ignored
        {"1e1:00:00,000", 36000.0},
        {"00:00:01.000", std::nullopt},  // no comma
        {"00:01,000", std::nullopt},     // two parts
        {"00:00:,000", std::nullopt},    // an empty part
        {"00:00:01,", std::nullopt},
        {"inf:00:00,000", std::nullopt},
        {"0x1:00:00,000", std::nullopt},
        {"00:00:1e,000", std::nullopt},
        {"1e308:00:00,000", std::nullopt},  // infinite
    };
    for (const Case& c : cases) {
        const auto parsed = parse_srt_time(c.text);
        // Must hold before the values are compared, as either may be empty.
        ASSERT_EQ(parsed.has_value(), c.seconds.has_value()) << c.text;
        if (parsed) EXPECT_NEAR(*parsed, *c.seconds, 1e-9) << c.text;
    }
}

TEST(CaptionsJson, IsWrittenInTheFileFormat) {
    EXPECT_EQ(to_pretty_json(captions_json({})), "[]");
    // Whole seconds keep their decimal point, 1.0 and not 1, and quotes in the text are escaped.
    EXPECT_EQ(to_pretty_json(captions_json({{1.0, 2.5, "Hello \"you\""}})),
              "[\n  {\n    \"start\": 1.0,\n    \"end\": 2.5,\n    \"text\": \"Hello \\\"you\\\"\"\n  }\n]");
    EXPECT_EQ(to_compact_json(captions_json({{0.1, 3723.456, "x"}})), R"([{"start":0.1,"end":3723.456,"text":"x"}])");
}

}  // namespace
}  // namespace vornel
