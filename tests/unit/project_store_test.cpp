/*
 * Checks the manifest format, the project folders and the time texts they use. Manifests are
 * serialized, parsed and compared, down to the exact bytes written and the line and column an
 * error names. Writing goes through a temporary file and a rename, and reading has to survive odd
 * titles, huge numbers and deep nesting. The folder tests cover which ids resolve, what a new id
 * looks like and which roots are refused. The last test sets the time zone, so that local times
 * come out the same on any machine.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/projects/project_store.h"
#include "support/temp_dir.h"

namespace vornel {
namespace {

// A manifest with each written member set, which the tests below change where they need to.
ProjectManifest sample_manifest() {
    ProjectManifest m;
    m.id = "2025-03-07-4fa9c2";
    m.title = "录制 2025-03-07 14:05";
    m.created_at = "2025-03-07T14:05:00+08:00";
    // The values are positional: rate, width, height, duration, frames encoded and dropped, then
    // cursor track, audio and camera. 300 frames at 30 per second make 10 s. frames_repeated and
    // pointer_in_picture are not in the list and have to be set by name.
    m.capture = CaptureInfo{30, 1280, 720, duration_from_frames(300, 30), 300, 0, true, true, false};
    return m;
}

// Order, two-space indents, the .0 of a whole duration and the missing final newline are all part
// of the format. pointer_in_picture keeps its default and gets no line at all.
TEST(Manifest, IsWrittenInTheExactFileFormat) {
    const std::string expected =
        "{\n"
        "  \"schemaVersion\": 1,\n"
        "  \"id\": \"2025-03-07-4fa9c2\",\n"
        "  \"title\": \"录制 2025-03-07 14:05\",\n"
        "  \"createdAt\": \"2025-03-07T14:05:00+08:00\",\n"
        "  \"capture\": {\n"
        "    \"fps\": 30,\n"
        "    \"width\": 1280,\n"
        "    \"height\": 720,\n"
        "    \"durationSecs\": 10.0,\n"
        "    \"framesEncoded\": 300,\n"
        "    \"framesDropped\": 0,\n"
        "    \"framesRepeated\": 0,\n"
        "    \"hasCursorTrack\": true,\n"
        "    \"hasAudio\": true,\n"
        "    \"hasCamera\": false\n"
        "  }\n"
        "}";
    EXPECT_EQ(serialize_manifest(sample_manifest()), expected);
}

TEST(Manifest, FloatsAndTextsAreWrittenRoundTrip) {
    ProjectManifest m = sample_manifest();
    m.title = "a\"b\\c\n\x01 é";
    // With a frame rate of 0 the frames are counted as if at 1 per second, so 7 frames give 7.0
    // and there is no division by zero.
    m.capture.duration_secs = duration_from_frames(7, 0);
    std::string text = serialize_manifest(m);
    EXPECT_NE(text.find(R"("durationSecs": 7.0)"), std::string::npos);
    EXPECT_NE(text.find(R"("title": "a\"b\\c\n\u0001 é")"), std::string::npos);

    // This sum is not exactly 0.3, so the text needs 17 digits for the same double to be read
    // back. Rounding to fewer would fail the comparison below.
    m.capture.duration_secs = 0.1 + 0.2;
    text = serialize_manifest(m);
    EXPECT_NE(text.find(R"("durationSecs": 0.30000000000000004)"), std::string::npos);
    const auto back = parse_manifest(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->capture.duration_secs, 0.1 + 0.2);
    EXPECT_EQ(back->title, m.title);

    // JSON has no infinity, so the member is written as null and the text stays valid.
    m.capture.duration_secs = std::numeric_limits<double>::infinity();
    EXPECT_NE(serialize_manifest(m).find(R"("durationSecs": null)"), std::string::npos);
}

TEST(Manifest, EveryMemberWrittenIsReadBack) {
    ProjectManifest m = sample_manifest();
    // The values differ from one another and from the defaults, so members that were swapped or
    // skipped show up: 7 dropped against 11 repeated, audio off and camera on. 123 frames at 24
    // per second are 5.125 s, which a double holds exactly.
    m.capture = CaptureInfo{24, 1922, 1082, duration_from_frames(123, 24), 123, 7, true, false, true};
    m.capture.frames_repeated = 11;
    m.capture.pointer_in_picture = true;
    const auto back = parse_manifest(serialize_manifest(m));
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(back->capture.pointer_in_picture);
    // Comparing the two texts covers whatever is serialized without naming each member here.
    EXPECT_EQ(serialize_manifest(*back), serialize_manifest(m));
    EXPECT_EQ(back->capture.frames_repeated, 11u);
    EXPECT_EQ(back->capture.frames_dropped, 7u);
}

TEST(Manifest, ReadingIsTolerantOnlyWhereTheFormatAllows) {
    // Extra members at both levels are skipped; hasAudio and hasCamera default to false.
    const auto lenient = parse_manifest(R"({"schemaVersion":1,"id":"x","title":"t","createdAt":"c","extra":[{"a":1}],
        "capture":{"fps":30,"width":2,"height":2,"durationSecs":1,"framesEncoded":30,"framesDropped":0,
                   "hasCursorTrack":false,"more":{"deep":true}}})");
    ASSERT_TRUE(lenient) << lenient.error();
    EXPECT_FALSE(lenient->capture.has_audio);
    EXPECT_FALSE(lenient->capture.has_camera);
    // A duration written as the integer 1 is accepted for a floating point member; the reverse, a
    // fraction for an integer member, is an error.
    EXPECT_EQ(lenient->capture.duration_secs, 1.0);
}

TEST(Manifest, ParseErrorsNameTheProblemAndEndWithThePosition) {
    const std::string capture_ok =
        R"("capture":{"fps":30,"width":2,"height":2,"durationSecs":1.0,"framesEncoded":30,"framesDropped":0,"hasCursorTrack":true})";
    struct Case {
        // An empty ends_with matches any text, so the cases that leave it empty are checked only
        // for having some position. 4294967296 is one more than the largest 32-bit unsigned
        // number.
        std::string text;
        std::string starts_with;
        std::string ends_with;
    };
    const std::vector<Case> cases = {
        {R"({"schemaVersion":1,"id":"x","createdAt":"c",)" + capture_ok + "}", "missing field `title`", "line 1 column 164"},
        {"{\"schemaVersion\":1,\"id\":\"x\",\"title\":\"t\",\"createdAt\":\"c\",\n\"capture\":{\"fps\":30,\"width\":2,\"height\":2,"
         "\"durationSecs\":1.0,\"framesEncoded\":30,\"framesDropped\":0}\n}",
         "missing field `hasCursorTrack`", "line 2 column 97"},
        {R"({"schemaVersion":1,"id":"x","id":"y","title":"t","createdAt":"c",)" + capture_ok + "}", "duplicate field `id`",
         "line 1 column 32"},
        {R"({"schemaVersion":1,"id":"x","title":"t","createdAt":"c","capture":{"fps":-1,"width":2,"height":2,"durationSecs":1.0,"framesEncoded":30,"framesDropped":0,"hasCursorTrack":true}})",
         "invalid value: integer `-1`, expected u32", ""},
        {R"({"schemaVersion":1,"id":"x","title":"t","createdAt":"c","capture":{"fps":29.97,"width":2,"height":2,"durationSecs":1.0,"framesEncoded":30,"framesDropped":0,"hasCursorTrack":true}})",
         "invalid type: floating point `29.97`, expected u32", ""},
        {R"({"schemaVersion":1,"id":"x","title":"t","createdAt":"c","capture":{"fps":4294967296,"width":2,"height":2,"durationSecs":1.0,"framesEncoded":30,"framesDropped":0,"hasCursorTrack":true}})",
         "invalid value: integer `4294967296`, expected u32", ""},
        {R"({"schemaVersion":1,"id":7,"title":"t","createdAt":"c",)" + capture_ok + "}", "invalid type: integer `7`", ""},
        {"{\"schemaVersion\":1,\n  \"id\": oops}", "syntax error", "line 2 column 9"},
        {R"({"a":1} trailing)", "syntax error", "line 1 column 11"},
        {"[]", "invalid type: sequence, expected struct ProjectManifest", "line 1 column 2"},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_manifest(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_TRUE(parsed.error().starts_with(c.starts_with)) << parsed.error();
        EXPECT_TRUE(parsed.error().ends_with(c.ends_with)) << parsed.error();
        EXPECT_TRUE(std::regex_search(parsed.error(), std::regex(R"( at line \d+ column \d+$)"))) << parsed.error();
    }
}

// The whole text has to be checked for syntax before a duplicate may be reported, because a syntax
// error further on takes precedence. Names are compared within one object only, at any depth and
// also inside members that are otherwise skipped.
TEST(Manifest, AMemberGivenTwiceAnywhereIsRefusedUnlessTheTextIsNoJsonAtAll) {
    const std::string head = R"({"schemaVersion":1,"id":"x","title":"t","createdAt":"c",)";
    const std::string capture =
        R"("capture":{"fps":30,"width":2,"height":2,"durationSecs":1.0,"framesEncoded":30,"framesDropped":0,"hasCursorTrack":true})";
    // Lacks hasCursorTrack, so that a case can add it or leave it out to provoke the error.
    const std::string fields = R"("fps":30,"width":2,"height":2,"durationSecs":1.0,"framesEncoded":30,"framesDropped":0)";
    struct Case {
        std::string text;
        std::string error;  // empty: the manifest reads
    };
    const std::vector<Case> cases = {
        {head + R"("capture":{"fps":30,"fps":31,"width":2,"height":2,"durationSecs":1.0,"framesEncoded":30,)"
                R"("framesDropped":0,"hasCursorTrack":true}})",
         "duplicate field `fps` at line 1 column 81"},
        {head + R"("extra":[{"a":1},{"b":{"c":1,"c":2}}],)" + capture + "}", "duplicate field `c` at line 1 column 88"},
        // the first name given twice is the one named
        {head + R"("capture":{"fps":30,"width":2,"width":2,"height":2,"durationSecs":1.0,"framesEncoded":30,)"
                R"("framesDropped":0,"hasCursorTrack":true},"title":"u"})",
         "duplicate field `width` at line 1 column 93"},
        // a syntax error after the name given twice is what is wrong
        {head + R"("id":"y",)" + capture + R"(,"z" oops})", "syntax error"},
        // the same name in different objects is no duplicate
        {head + R"("extra":{"id":1,"x":{"id":2}},"x":[{"x":1},{"x":2}],)" + capture + "}", ""},
        // only the top-level "capture" is the manifest's, wherever it stands; errors name where it ends
        {R"({"capture":{"extra":{"capture":{}},)" + fields + R"(,"hasCursorTrack":true},"schemaVersion":1,"id":"x",)"
                                                             R"("title":"t","createdAt":"c","more":{"capture":5}})",
         ""},
        {R"({"extra":[{"a":{}}],"capture":{)" + fields + R"(},"schemaVersion":1,"id":"x","title":"t","createdAt":"c"})",
         "missing field `hasCursorTrack` at line 1 column 117"},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_manifest(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
            // Shows that the right capture object was read: the nested one is empty and the one
            // inside more is only a number.
            EXPECT_EQ(parsed->capture.fps, 30u);
            EXPECT_TRUE(parsed->capture.has_cursor_track);
        } else {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_TRUE(parsed.error().starts_with(c.error)) << parsed.error();
        }
    }
}

// 1e400 is beyond the largest double, about 1.8e308. The nested text opens 100000 arrays, and a
// parser that called itself for each without a limit could run out of stack.
TEST(Manifest, NumbersOutOfRangeAndDeepNestingAreErrorsNotCrashes) {
    const std::string start = R"({"schemaVersion":1,"id":"x","title":"t","createdAt":"c","capture":{"fps":30,"width":2,"height":2,"durationSecs":)";
    const std::string end = R"(,"framesEncoded":30,"framesDropped":0,"hasCursorTrack":true}})";
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Taking the last two characters off end removes the closing braces of capture and of the
    // manifest, so the extra member lands inside capture; both are put back after it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {start + "1e400" + end, "number overflow parsing '1e400'"},
        {start + "-1e400" + end, "number overflow parsing '-1e400'"},
        {start + "1.0" + end.substr(0, end.size() - 2) + ",\"extra\":" + deep + "}}", "nesting deeper than 256 levels"},
    };
    for (const auto& [text, error] : cases) {
        const auto parsed = parse_manifest(text);
        ASSERT_FALSE(parsed) << text.substr(0, 80);
        // Compared in full: unlike the errors above, these two carry no line and column.
        EXPECT_EQ(parsed.error(), error);
    }
}

// A bad title must not make a whole recording unreadable. Half of a surrogate pair without its
// partner becomes one replacement character and whatever follows it is kept, so an escaped A after
// it still reads as A.
TEST(Manifest, ATitleThatIsNoTextIsReadWithReplacementCharactersAndALongOneIsCut) {
    const std::string start = R"({"schemaVersion":1,"id":"x","title":")";
    const std::string end = R"(","createdAt":"c","capture":{"fps":30,"width":2,"height":2,"durationSecs":1.0,)"
                            R"("framesEncoded":30,"framesDropped":0,"hasCursorTrack":true}})";
    const std::string fffd = "\xEF\xBF\xBD";
    // The raw strings hold the escapes as the file has them, backslash and letters, and leave it
    // to the parser to turn them into characters. The length limit counts characters and not
    // bytes: 50 + 1 + 29 are 80, although the Chinese one takes three bytes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // the title as the file holds it, as it is read
        {R"(\ud800)", fffd},
        {R"(a\udc00b)", "a" + fffd + "b"},
        {R"(\uDBFF\uDBFF)", fffd + fffd},
        {R"(\ud800\u0041)", fffd + "A"},
        {R"(\ud800\n)", fffd + "\n"},
        {R"(x\ud800)", "x" + fffd},
        {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},   // a whole pair is one character
        {R"(\\ud800)", R"(\ud800)"},                  // an escaped backslash, then plain letters
        {R"(\"\ud800\")", "\"" + fffd + "\""},
        {"caf\xC3", "caf" + fffd},                    // bytes that are no UTF-8
        {std::string(1'000'000, 'a'), std::string(80, 'a')},
        {std::string(50, 'b') + "字" + std::string(40, 'c'), std::string(50, 'b') + "字" + std::string(29, 'c')},
    };
    for (const auto& [written, read] : cases) {
        const auto parsed = parse_manifest(start + written + end);
        ASSERT_TRUE(parsed) << written.substr(0, 40) << ": " << parsed.error();
        EXPECT_EQ(parsed->title, read) << written.substr(0, 40);
    }
    // Only strings are repaired: an escape outside one is still a syntax error.
    EXPECT_FALSE(parse_manifest(R"({"schemaVersion":1,"id":"x"\ud800})"));
}

// Writing has to replace what is there, and the temporary name must be gone once the rename is
// done.
TEST(Manifest, WriteReplacesByRenameAndLeavesNoTemporaryFile) {
    test::TempDir dir;
    const auto path = dir / "project.json";
    test::write_file(path, "old");
    ASSERT_TRUE(write_manifest(path, sample_manifest()));
    EXPECT_EQ(test::read_file(path), serialize_manifest(sample_manifest()));
    EXPECT_FALSE(fs::exists(dir / "project.json.tmp"));
    const auto back = read_manifest(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(serialize_manifest(*back), serialize_manifest(sample_manifest()));

    const auto missing = read_manifest(dir / "nope" / "project.json");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("No such file"), std::string::npos);
    // Missing parent folders are not created; the write just fails.
    EXPECT_FALSE(write_manifest(dir / "nope" / "project.json", sample_manifest()));
}

TEST(ProjectDir, ResolvesOnlyPlainIdsOfExistingFolders) {
    test::TempDir root;
    // 64 characters is the longest id allowed; the list below has one of 65.
    const std::string longest(64, 'a');
    fs::create_directories(root / longest);
    fs::create_directories(root / "ok-id_1");
    test::write_file(root / "plainfile", "x");
    // This folder and the next really exist, so their refusal below is due to the space and the
    // dot in the name and not to a missing folder.
    fs::create_directories(root / "a b");
    fs::create_directories(root / "a.b");

    EXPECT_TRUE(resolve_project_dir_in(root.path(), longest));
    EXPECT_TRUE(resolve_project_dir_in(root.path(), "ok-id_1"));
    // The last entry needs its length given, or the string would end at the zero byte and become a
    // plain "a". "plainfile" is a proper id but names a file, so the kind of entry is checked as
    // well.
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "../x", "a b", "a.b", "plainfile", "missing", "é",
                            std::string(65, 'a'), std::string("a\0b", 3)}) {
        EXPECT_FALSE(resolve_project_dir_in(root.path(), bad)) << bad;
    }
}

TEST(ProjectDir, CreatesDateIds) {
    test::TempDir root;
    const auto made = create_project_dir_in(root.path());
    ASSERT_TRUE(made) << made.error();
    const auto& [id, dir] = *made;
    // The id is the date and six hexadecimal digits; it must keep to the characters that
    // resolve_project_dir_in accepts, or the new project could not be opened.
    EXPECT_TRUE(std::regex_match(id, std::regex(R"(\d{4}-\d\d-\d\d-[0-9a-f]{6})"))) << id;
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(dir, root / id);
}

TEST(ProjectDir, ARootThatCannotHoldProjectsIsAnErrorThatSaysWhy) {
    test::TempDir dir;
    test::write_file(dir / "file", "x");
    // The target is never made, so the link exists while the place it leads to does not.
    fs::create_symlink(dir / "gone", dir / "dangling");
    fs::create_directories(dir / "folder");
    fs::create_directory_symlink(dir / "folder", dir / "link");

    // An empty created falls back to the text in checked: creating in a root that fails the check
    // gives the same message. Only the missing root needs both, since it passes the check and then
    // fails at creation.
    struct Case {
        fs::path root;
        std::string checked;  // check_projects_root's error; "" for none
        std::string created;  // create_project_dir_in's error; "" for a new folder
    };
    const Case cases[] = {
        {dir / "folder", "", ""},
        {dir / "link", "", ""},
        {dir / "file", "项目文件夹 " + (dir / "file").string() + " 不是文件夹，请把它移走或改名后重试", ""},
        {dir / "dangling", "项目文件夹 " + (dir / "dangling").string() + " 是指向不存在位置的链接，请修复或删除这个链接后重试", ""},
        {dir / "file" / "projects", "无法访问项目文件夹 " + (dir / "file" / "projects").string() + ": Not a directory (os error 20)", ""},
        // Nothing there yet lists as no projects, but a project cannot be made in it.
        {dir / "missing" / "projects", "", "无法新建项目文件夹 " + (dir / "missing" / "projects").string() + "/"},
    };
    for (const Case& c : cases) {
        const Status checked = check_projects_root(c.root);
        EXPECT_EQ(checked ? "" : checked.error(), c.checked) << c.root;
        const auto created = create_project_dir_in(c.root);
        // For the last row this is only the start of the message, up to the slash, because the new
        // id that follows is different each time.
        const std::string expected_creation = c.created.empty() ? c.checked : c.created;
        if (expected_creation.empty()) {
            ASSERT_TRUE(created) << c.root << ": " << created.error();
            EXPECT_TRUE(fs::is_directory(created->second)) << c.root;
        } else {
            ASSERT_FALSE(created) << c.root;
            EXPECT_TRUE(created.error().starts_with(expected_creation)) << created.error();
        }
    }
    // Creating a project must neither make the folder a broken link points to nor touch a file
    // standing in the root's place.
    EXPECT_FALSE(fs::exists(dir / "gone"));
    EXPECT_EQ(test::read_file(dir / "file"), "x");
}

// The fraction is left out when it is zero and otherwise takes 3, 6 or 9 digits, the fewest that
// lose nothing: 120 ms is .120 and 5 µs is .000005.
TEST(Time, Rfc3339LocalCarriesOffsetAndShortestFraction) {
    // tzset makes the C library take up the changed variable. Shanghai is 8 hours ahead of UTC, so
    // 06:05 becomes 14:05.
    test::ScopedEnv tz("TZ", "Asia/Shanghai");
    ::tzset();
    using namespace std::chrono;
    const system_clock::time_point base{seconds(1741327500)};  // 2025-03-07T06:05:00Z
    EXPECT_EQ(rfc3339_local(base), "2025-03-07T14:05:00+08:00");
    EXPECT_EQ(rfc3339_local(base + milliseconds(120)), "2025-03-07T14:05:00.120+08:00");
    EXPECT_EQ(rfc3339_local(base + microseconds(5)), "2025-03-07T14:05:00.000005+08:00");
    EXPECT_EQ(rfc3339_local(base + nanoseconds(7)), "2025-03-07T14:05:00.000000007+08:00");
    EXPECT_EQ(local_date_minutes(base), "2025-03-07 14:05");
    EXPECT_EQ(local_date(base), "2025-03-07");
}

}  // namespace
}  // namespace vornel
