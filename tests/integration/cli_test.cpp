/*
 * Runs the built program as a separate process and checks what a caller sees: exit status, stdout,
 * stderr and the files left behind. The main fixture pairs a temporary data folder with helpers
 * that plant projects in it, run the program against it and parse its line-by-line JSON, so one
 * run's effects reach the next through files. A derived fixture adds a private sound server for
 * the microphone checks. The help and bridge-types tests plant no projects and start the binary
 * directly. In the cases here, status 1 marks a request that failed and 2 a command line that was
 * refused.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "base/child_process.h"
#include "base/json.h"
#include "core/bridge/command_table.h"
#include "core/projects/media_protocol.h"
#include "core/projects/project_store.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"
#include "support/vornel_binary.h"

namespace vornel {
namespace {

// The real program, run against a private data folder.
class CliTest : public ::testing::Test {
protected:
    test::TempDir data;
    // The fixture does not create this folder: make_project or the test itself does. Tests of
    // refused recordings rely on that, since its presence afterwards shows that something was
    // started.
    fs::path root() const { return data / "app.vornel.Vornel" / "projects"; }

    // Each call is a new process, so state held in memory, such as a pending open, lasts only
    // within one "session" run; all requests of a session are passed together as input.
    RunOutput vornel(const std::vector<std::string>& args, const std::string& input = {},
                     const std::vector<std::string>& env = {}) {
        return test::run_vornel(data.path(), args, input, env);
    }

    // The folder name doubles as the project id, so both lookups by id and paths under root() use
    // the same string. Calling it again for the same folder rewrites the manifest and so resets
    // the title. The ASSERT leaves only this helper when it fails; the calling test is marked
    // failed but runs on.
    void make_project(const std::string& folder, const std::string& created_at, const std::string& title = "录制") {
        ProjectManifest m;
        m.id = folder;
        m.title = title;
        m.created_at = created_at;
        // The numbers agree with each other: 30 frames a second for 10.0 seconds gives the 300
        // encoded frames, with 0 dropped.
        m.capture = CaptureInfo{30, 1280, 720, 10.0, 300, 0, true, false, false};
        fs::create_directories(root() / folder);
        ASSERT_TRUE(write_manifest(root() / folder / "project.json", m));
    }

    // Every line must be a complete JSON value of its own. The newline that ends the output adds
    // no empty last entry, so the size of the result is the number of answers and events printed.
    static std::vector<Json> lines(const std::string& text) {
        std::vector<Json> out;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) out.push_back(Json::parse(line));
        return out;
    }
};

TEST_F(CliTest, CallPrintsCompactJsonOrTheErrorText) {
    make_project("2025-03-07-aaaaaa", "2025-03-07T14:05:00+08:00", "旧的");
    make_project("2025-03-08-bbbbbb", "2025-03-08T09:00:00+08:00", "新的");
    // The lone "{" is not valid JSON. The list must still succeed and hold just the two good
    // projects, so one damaged folder cannot hide the rest.
    fs::create_directories(root() / "broken");
    test::write_file(root() / "broken" / "project.json", "{");

    const auto listed = vornel({"call", "list_projects"});
    EXPECT_EQ(listed.exit_code, 0) << listed.stdout_text << listed.stderr_text;
    const Json projects = Json::parse(listed.stdout_text);
    ASSERT_EQ(projects.size(), 2u);
    // Newest first by creation time: the March 8 project was planted second but comes out at index
    // 0.
    EXPECT_EQ(projects[0]["id"], "2025-03-08-bbbbbb");
    EXPECT_EQ(listed.stdout_text.find(": "), std::string::npos);  // compact

    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    // Failures of "call" go to stdout as plain text with one newline, and the whole text is
    // compared. The cases show that command names are case-sensitive, that an id with ".." gets
    // the same answer as an unknown one, that a title of blanks counts as empty, and that the
    // recorder window may not use two commands that belong to the library.
    const std::vector<Case> failures = {
        {{"call", "List_projects"}, "未知命令: List_projects\n"},
        {{"call", "rename_project", R"({"id":"2025-03-08-bbbbbb"})"}, "命令 rename_project 缺少参数 title\n"},
        {{"call", "rename_project", R"({"id":"../x","title":"t"})"}, "项目不存在\n"},
        {{"call", "rename_project", R"({"id":"2025-03-08-bbbbbb","title":"   "})"}, "标题不能为空\n"},
        {{"call", "reveal_project_video", R"({"id":"2025-03-08-bbbbbb"})", "--window", "recorder"}, "请从媒体库定位视频文件\n"},
        {{"call", "save_project_video_as", R"({"id":"2025-03-08-bbbbbb"})", "--window", "recorder"}, "请从媒体库另存为视频\n"},
    };
    for (const Case& c : failures) {
        const auto r = vornel(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.args[1];
        EXPECT_EQ(r.stdout_text, c.output);
    }
    const auto malformed = vornel({"call", "list_projects", "{not json"});
    EXPECT_EQ(malformed.exit_code, 1);
    EXPECT_TRUE(malformed.stdout_text.starts_with("参数不是有效的 JSON"));
}

TEST_F(CliTest, HostileArgumentsAndManifestsAreRefusedWithoutACrash) {
    // Balanced brackets, so the text is well-formed JSON, but 50,000 levels deep: a parser that
    // recurses once per level could run out of stack. The other argument, 1e400, is also valid
    // syntax but lies beyond the largest double, about 1.8e308. Both must end in exit status 1 and
    // a message, which a crash would not give.
    const std::string deep = "{\"q\":" + std::string(50000, '[') + std::string(50000, ']') + "}";
    for (const std::string& args : {std::string(R"({"q":1e400})"), deep}) {
        const auto r = vornel({"call", "recorder_state", args});
        EXPECT_EQ(r.exit_code, 1) << r.stderr_text;
        EXPECT_TRUE(r.stdout_text.starts_with("参数不是有效的 JSON: ")) << r.stdout_text;
    }
    // A bad line costs only its own answer. The third request must still succeed, and the session
    // itself exits with 0 although two of its requests failed.
    const auto session = vornel({"session"}, R"({"cmd":"recorder_state","args":{"q":1e400}})" "\n" + deep + "\n"
                                                 R"({"cmd":"recorder_state"})" "\n");
    EXPECT_EQ(session.exit_code, 0);
    const auto answers = lines(session.stdout_text);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0]["ok"], false);
    EXPECT_EQ(answers[1]["ok"], false);
    EXPECT_EQ(answers[2]["ok"], true);

    // A line past 64 MiB is dropped unread; a huge invalid token is not echoed back whole.
    const std::string huge_line = R"({"cmd":"recorder_state","args":")" + std::string(65u << 20, 'x') + "\"}\n";
    // At 1 MiB this line is well under the 64 MiB limit, so it gets a different error from the
    // line before it. That line carries 65 MiB of "x" and is over the limit. The error for this
    // one must stay below 1000 bytes.
    const std::string huge_token = std::string(1u << 20, 'y') + "\n";
    const auto flooded = vornel({"session"}, huge_line + huge_token + R"({"cmd":"recorder_state"})" "\n");
    const auto flood_answers = lines(flooded.stdout_text);
    ASSERT_EQ(flood_answers.size(), 3u);
    EXPECT_EQ(flood_answers[0]["error"], "请求过长（超过 64 MiB），已忽略");
    EXPECT_LT(flood_answers[1]["error"].get<std::string>().size(), 1000u);
    EXPECT_EQ(flood_answers[2]["ok"], true);

    // A manifest with a number out of range is left out of the list; the others stay.
    make_project("2025-03-08-bbbbbb", "2025-03-08T09:00:00+08:00");
    fs::create_directories(root() / "huge");
    test::write_file(root() / "huge" / "project.json",
                     R"({"schemaVersion":1,"id":"huge","title":"t","createdAt":"c","capture":{"fps":30,"width":2,)"
                     R"("height":2,"durationSecs":1e400,"framesEncoded":1,"framesDropped":0,"hasCursorTrack":true}})");
    const auto listed = vornel({"call", "list_projects"});
    EXPECT_EQ(listed.exit_code, 0) << listed.stderr_text;
    EXPECT_EQ(Json::parse(listed.stdout_text).size(), 1u);
}

TEST_F(CliTest, AProjectsFolderThatCannotHoldProjectsIsNamedAndFails) {
    // Only the parent is made, so that root() itself is free to become a file or a link in the
    // loop.
    fs::create_directories(root().parent_path());
    const std::pair<const char*, std::string> cases[] = {
        {"a file", "项目文件夹 " + root().string() + " 不是文件夹，请把它移走或改名后重试\n"},
        {"a dangling link", "项目文件夹 " + root().string() + " 是指向不存在位置的链接，请修复或删除这个链接后重试\n"},
    };
    for (const auto& [name, message] : cases) {
        // Clears what the previous case left; in the first pass there is nothing to remove, which
        // is not an error.
        fs::remove(root());
        if (std::string_view(name) == "a file") test::write_file(root(), "x");
        else fs::create_symlink(data / "gone", root());

        const auto listed = vornel({"call", "list_projects"});
        EXPECT_EQ(listed.exit_code, 1) << name;
        EXPECT_EQ(listed.stdout_text, message) << name;
        // No X server answers at display 99999, so recording could not work here anyway. The
        // folder message must appear in stderr all the same, so the user learns about the folder
        // and not just about the display.
        const auto recorded = vornel({"record", "--source", "display:0", "--seconds", "1"}, {}, {"DISPLAY=:99999", "VORNEL_LOG=off"});
        EXPECT_EQ(recorded.exit_code, 1) << name;
        EXPECT_NE(recorded.stderr_text.find(message), std::string::npos) << name << ": " << recorded.stderr_text;
        // Creating the projects folder through the dangling link would make its target appear, so
        // the target must still be absent.
        EXPECT_FALSE(fs::exists(data / "gone")) << name;
    }
}

TEST_F(CliTest, TwoProcessesRenamingOneProjectLeaveAWholeManifest) {
    const std::string id = "2025-03-08-bbbbbb";
    for (int run = 0; run < 10; ++run) {
        // Puts the manifest back to the default title, so a title left by the previous run cannot
        // satisfy the check at the end of this one.
        make_project(id, "2025-03-08T09:00:00+08:00");
        std::string scripts[2];
        for (int p = 0; p < 2; ++p)
            for (int i = 0; i < 200; ++i)
                scripts[p] += R"({"cmd":"rename_project","args":{"id":")" + id + R"(","title":"标题 )" +
                              std::to_string(p) + "-" + std::to_string(i) + "\"}}\n";
        // Both sessions send 200 renames for the same project at the same time. Only the answers
        // of the session on the main thread are checked; the other one is there to compete. It
        // borrows scripts[1], so it is joined before the array goes out of scope.
        std::thread other([&] { vornel({"session"}, scripts[1]); });
        const auto mine = vornel({"session"}, scripts[0]);
        other.join();
        for (const Json& answer : lines(mine.stdout_text)) EXPECT_EQ(answer["ok"], true) << answer;
        const auto manifest = read_manifest(root() / id / "project.json");
        ASSERT_TRUE(manifest) << "run " << run << ": " << manifest.error();
        // Each session handles its lines in order, so whichever process writes last is writing its
        // own number 199. An earlier number here would mean that a later rename was lost.
        EXPECT_TRUE(manifest->title == "标题 0-199" || manifest->title == "标题 1-199") << manifest->title;
        // The one entry is project.json itself; a temporary file left by either process would
        // raise the count.
        EXPECT_EQ(std::distance(fs::directory_iterator(root() / id), fs::directory_iterator()), 1) << "run " << run;
    }
}

TEST_F(CliTest, RecordNumbersThatDoNotParseOrAreOutOfRangeStartNothing) {
    // Several values sit right at a limit: 86401 is one second over the maximum, and 4294967296 is
    // 2^32, one more than an unsigned 32-bit number holds. Trailing text ("30x", "2s", "4x") and a
    // space after a comma are refused, not skipped. A crop with a zero side parses but gets a
    // message of its own, unlike one with a negative number.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--fps", "abc"}, "--fps 应为正整数\n"},
        {{"--fps", "30x"}, "--fps 应为正整数\n"},
        {{"--fps", "-30"}, "--fps 应为正整数\n"},
        {{"--fps", "0"}, "--fps 应为正整数\n"},
        {{"--fps", "99999999999"}, "--fps 应为正整数\n"},
        {{"--seconds", "1e400"}, "--seconds 应为大于 0、不超过 86400 的秒数\n"},
        {{"--seconds", "-5"}, "--seconds 应为大于 0、不超过 86400 的秒数\n"},
        {{"--seconds", "0"}, "--seconds 应为大于 0、不超过 86400 的秒数\n"},
        {{"--seconds", "nan"}, "--seconds 应为大于 0、不超过 86400 的秒数\n"},
        {{"--seconds", "inf"}, "--seconds 应为大于 0、不超过 86400 的秒数\n"},
        {{"--seconds", "2s"}, "--seconds 应为大于 0、不超过 86400 的秒数\n"},
        {{"--seconds", "86401"}, "--seconds 应为大于 0、不超过 86400 的秒数\n"},
        {{"--crop", "-10,0,100,100"}, "--crop 应为 X,Y,W,H：四个不小于 0 的整数\n"},
        {{"--crop", "0,0,-4,100"}, "--crop 应为 X,Y,W,H：四个不小于 0 的整数\n"},
        {{"--crop", "0,0,100,4294967296"}, "--crop 应为 X,Y,W,H：四个不小于 0 的整数\n"},
        {{"--crop", "1,2,3"}, "--crop 应为 X,Y,W,H：四个不小于 0 的整数\n"},
        {{"--crop", "1,2,3,4,5"}, "--crop 应为 X,Y,W,H：四个不小于 0 的整数\n"},
        {{"--crop", "1,2,3,4x"}, "--crop 应为 X,Y,W,H：四个不小于 0 的整数\n"},
        {{"--crop", "1, 2,3,4"}, "--crop 应为 X,Y,W,H：四个不小于 0 的整数\n"},
        {{"--crop", "0,0,0,100"}, "--crop: 录制区域的宽和高必须大于 0\n"},
        {{"--crop", "10,10,100,0"}, "--crop: 录制区域的宽和高必须大于 0\n"},
    };
    for (const auto& [options, message] : cases) {
        std::vector<std::string> args{"record", "--source", "display:0"};
        args.insert(args.end(), options.begin(), options.end());
        const auto r = vornel(args, {}, {"DISPLAY=:99999"});
        EXPECT_EQ(r.exit_code, 2) << options[1];
        EXPECT_EQ(r.stderr_text, message) << options[1];
    }
    // One check after the loop covers all the cases, because nothing else in this test creates the
    // folder.
    EXPECT_FALSE(fs::exists(root())) << "a refused option made a project";
}

// The command line beside a private sound server with one microphone.
class CliWithSoundTest : public CliTest {
protected:
    // A skip or a failed ASSERT in SetUp keeps the test body from running, so the body can count
    // on a started server with its microphone. The check for missing programs comes first, so a
    // machine without them reports a skip and not a failure.
    void SetUp() override {
        if (auto missing = test::missing_pulse_programs()) GTEST_SKIP() << *missing;
        auto server = test::PulseServer::start();
        ASSERT_TRUE(server.ok()) << server.error();
        m_pulse = std::move(server).value();
        ASSERT_TRUE(m_pulse->add_fake_microphone("mic_sink", "fake_mic", "FakeMic"));
    }

private:
    // Held as a member so that the server outlives SetUp and lasts through the test body. It stays
    // null when the test is skipped.
    std::unique_ptr<test::PulseServer> m_pulse;
};

TEST_F(CliWithSoundTest, AMicrophoneOrCropThatCannotBeRecordedIsRefusedBeforeAnythingStarts) {
    const auto listed = vornel({"call", "list_audio_devices"});
    ASSERT_EQ(listed.exit_code, 0) << listed.stdout_text;
    const Json microphones = Json::parse(listed.stdout_text)["microphones"];
    ASSERT_EQ(microphones.size(), 1u) << listed.stdout_text;
    const std::string id = microphones[0]["id"];
    // The same text is expected for "99" and " 99 ", so blanks around the id are trimmed before it
    // is looked up and quoted.
    const std::string no_such = "找不到麦克风 “99”，可用的麦克风：" + id + "（FakeMic）。音频设备列表见 vornel call list_audio_devices";
    // With no display to connect to, this message serves as proof that the earlier microphone
    // check let the request through.
    const std::string no_display = "无法连接 X 显示服务器";

    struct Case {
        std::vector<std::string> args;
        std::string output;  // the start of the message, on stderr for record and stdout for call
    };
    // The microphone is chosen by id: its shown name, FakeMic, is refused. A blank --mic passes
    // the check like a real id and fails only at the display.
    const Case cases[] = {
        {{"record", "--source", "display:0", "--mic", "99"}, no_such},
        {{"record", "--source", "display:0", "--mic", " 99 "}, no_such},
        {{"record", "--source", "display:0", "--mic", "FakeMic"}, "找不到麦克风 “FakeMic”"},
        {{"call", "start_recording", R"({"sourceId":"display:0","micDevice":"99"})"}, no_such},
        {{"call", "start_recording", R"({"sourceId":"display:0","crop":{"x":0,"y":0,"width":0,"height":9}})"},
         "录制区域的宽和高必须大于 0"},
        // A microphone that is there passes; without a display the start fails there.
        {{"record", "--source", "display:0", "--mic", id}, no_display},
        {{"record", "--source", "display:0", "--mic", " "}, no_display},
    };
    for (const Case& c : cases) {
        const auto r = vornel(c.args, {}, {"DISPLAY=", "VORNEL_LOG=off"});
        const std::string& said = c.args[0] == "call" ? r.stdout_text : r.stderr_text;
        EXPECT_EQ(r.exit_code, 1) << c.args.back();
        EXPECT_TRUE(said.starts_with(c.output)) << c.args.back() << ": " << said;
        // A refused start made no project folder (the cases that pass come last).
        std::error_code ec;
        if (c.output != no_display) {
            EXPECT_TRUE(!fs::exists(root()) || fs::is_empty(root(), ec)) << c.args.back();
        }
    }
}

TEST_F(CliTest, SessionKeepsStateAndReportsEventsInOrder) {
    make_project("2025-03-07-aaaaaa", "2025-03-07T14:05:00+08:00");
    make_project("2025-03-08-bbbbbb", "2025-03-08T09:00:00+08:00");
    // Seven requests give nine output lines, because each of the two open requests prints its
    // event on a line before its own answer.
    const std::string requests =
        R"({"cmd":"take_pending_open"})" "\n"
        R"({"cmd":"open_latest_project"})" "\n"
        R"({"cmd":"take_pending_open"})" "\n"
        R"({"cmd":"take_pending_open"})" "\n"
        R"({"cmd":"open_project_by_id","args":{"projectId":"no-such"}})" "\n"
        "not json\n"
        R"({"cmd":"media_url","args":{"id":"a","file":"b.mp4"}})" "\n";
    const auto r = vornel({"session"}, requests);
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    const auto out = lines(r.stdout_text);
    ASSERT_EQ(out.size(), 9u) << r.stdout_text;
    EXPECT_EQ(out[0], (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(out[1], (Json{{"event", "library://open-project"}, {"payload", "2025-03-08-bbbbbb"}}));
    EXPECT_EQ(out[2], (Json{{"ok", true}, {"value", nullptr}}));
    // The id opened before is handed out once: this take returns it and the next one gets null.
    EXPECT_EQ(out[3], (Json{{"ok", true}, {"value", "2025-03-08-bbbbbb"}}));
    EXPECT_EQ(out[4], (Json{{"ok", true}, {"value", nullptr}}));
    // The event carries the id as given, though no project of that name exists; this command does
    // not check it first.
    EXPECT_EQ(out[5], (Json{{"event", "library://open-project"}, {"payload", "no-such"}}));
    EXPECT_EQ(out[6], (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(out[7]["ok"], false);
    EXPECT_EQ(out[8], (Json{{"ok", true}, {"value", "media://localhost/a/b.mp4"}}));
}

TEST_F(CliTest, LogLinesFollowTheFilterAndColourVariables) {
    make_project("p1", "2025-03-07T14:05:00+08:00");
    const std::vector<std::string> media{"media", "media://localhost/p1/project.json"};

    const auto plain = vornel(media);
    EXPECT_NE(plain.stderr_text.find(" INFO vornel::core::projects::media: media:// 请求 path=\"/p1/project.json\""),
              std::string::npos) << plain.stderr_text;
    EXPECT_EQ(plain.stderr_text.find('\x1b'), std::string::npos);

    // An empty NO_COLOR does not turn colour off, so escape codes appear here, while the plain run
    // above had none.
    EXPECT_NE(vornel(media, {}, {"NO_COLOR="}).stderr_text.find("\x1b["), std::string::npos);
    // The request line is logged at INFO, so a filter of "warn" leaves stderr empty.
    EXPECT_EQ(vornel(media, {}, {"VORNEL_LOG=warn"}).stderr_text, "");
    // A filter that cannot be read falls back to info.
    EXPECT_NE(vornel(media, {}, {"VORNEL_LOG=shouty"}).stderr_text.find("media:// 请求"), std::string::npos);
}

TEST_F(CliTest, MediaAnswersThroughTheSameHandlerAsThePages) {
    fs::create_directories(root() / "p1");
    std::string bytes;
    // The pattern makes a wrong offset visible: byte 0 is 0 but byte 500 is 500 % 251 = 249, so
    // the first half of the file cannot pass for the second.
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i % 251);
    test::write_file(root() / "p1" / "screen.mp4", bytes);
    const auto out_file = data / "body.bin";

    // "bytes=-500" asks for the last 500 bytes, which in a file of 1000 are 500 to 999. The %2F
    // must be decoded to a slash for the file to be found.
    const auto r = vornel({"media", "media://localhost/p1%2Fscreen.mp4", "--range", "bytes=-500", "--out", out_file.string()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.stdout_text.starts_with("206\n")) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find("Content-Range: bytes 500-999/1000\n"), std::string::npos) << r.stdout_text;
    EXPECT_EQ(test::read_file(out_file), bytes.substr(500));

    // A file past the handler's whole-file cap is saved whole, not cut at the cap.
    std::string large(kMediaWholeFileCap + 5, '\0');
    // Marks the start of each 4096-byte block with its number, so blocks that are swapped or left
    // as zeros show up. The marks repeat after 256 blocks, that is every 1 MiB.
    for (size_t i = 0; i < large.size(); i += 4096) large[i] = static_cast<char>(i / 4096);
    test::write_file(root() / "p1" / "large.mp4", large);
    const auto whole = vornel({"media", "media://localhost/p1/large.mp4", "--out", out_file.string()});
    EXPECT_EQ(whole.exit_code, 0) << whole.stderr_text;
    EXPECT_NE(whole.stdout_text.find("Content-Length: " + std::to_string(large.size()) + "\n"), std::string::npos);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both large bodies.
    EXPECT_TRUE(test::read_file(out_file) == large);

    const auto escape = vornel({"media", "media://localhost/..%2F..%2Fetc/passwd"});
    EXPECT_TRUE(escape.stdout_text.starts_with("400\n") || escape.stdout_text.starts_with("404\n")) << escape.stdout_text;
    EXPECT_EQ(escape.exit_code, 1);
}

TEST_F(CliTest, MediaOutNeverDamagesAFileItDoesNotReplaceWhole) {
    const std::string screen(1000, 's');
    test::write_file(root() / "p1" / "screen.mp4", screen);
    const fs::path kept = data / "kept.bin";
    fs::create_symlink(root() / "p1" / "screen.mp4", data / "link.mp4");
    const std::string url = "media://localhost/p1/screen.mp4";

    struct Case {
        const char* name;
        std::vector<std::string> args;
        fs::path out;
        int exit_code;
        const char* message;  // the start of what stderr says, or "" for nothing
        std::string out_after;
    };
    // The source is named in three ways, directly, through ".." and through a link, so comparing
    // path text alone would not catch them all. The 404, 416 and refused-path cases must leave the
    // old content, "keep", so the output may not be emptied before the answer is known to be good.
    // "bytes=0-9" includes both ends and so gives 10 bytes.
    const Case cases[] = {
        {"the source itself", {url}, root() / "p1" / "screen.mp4", 1, "--out ", screen},
        {"the source by another name", {url}, root() / "p1" / ".." / "p1" / "screen.mp4", 1, "--out ", screen},
        {"a link to the source", {url}, data / "link.mp4", 1, "--out ", screen},
        {"a file that is not there", {"media://localhost/p1/nope.mp4"}, kept, 1, "读取 media://localhost/p1/nope.mp4 失败（HTTP 404）", "keep"},
        {"a range past the end", {url, "--range", "bytes=5000-"}, kept, 1, "读取 media://localhost/p1/screen.mp4 失败（HTTP 416）", "keep"},
        {"a path that is refused", {"media://localhost/p1/..%2F..%2Fx"}, kept, 1, "读取 ", "keep"},
        {"a folder that is not there", {url}, data / "no-such" / "out.bin", 1, "无法写入 ", ""},
        {"a whole answer", {url}, kept, 0, "", screen},
        {"a range", {url, "--range", "bytes=0-9"}, kept, 0, "", screen.substr(0, 10)},
    };
    for (const Case& c : cases) {
        // Written anew for each case, so "keep" afterwards says something about this run and not
        // about an earlier one.
        test::write_file(kept, "keep");
        std::vector<std::string> args{"media"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--out", c.out.string()});
        const auto r = vornel(args, {}, {"VORNEL_LOG=off"});
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.stderr_text;
        EXPECT_TRUE(r.stderr_text.starts_with(c.message)) << c.name << ": " << r.stderr_text;
        // Needed because every string starts with "", so the check above accepts anything when no
        // message is expected.
        if (c.exit_code == 0) {
            EXPECT_EQ(r.stderr_text, "") << c.name;
        }
        EXPECT_EQ(fs::exists(c.out) ? test::read_file(c.out) : "", c.out_after) << c.name;
        EXPECT_EQ(test::read_file(root() / "p1" / "screen.mp4"), screen) << c.name;
    }
    // Writing to the link must be refused without swapping the link for a regular file.
    EXPECT_TRUE(fs::is_symlink(data / "link.mp4"));
    // No temporary file is left beside an output.
    for (const auto& entry : fs::directory_iterator(data.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".vornel-")) << entry.path();
}

}  // namespace
}  // namespace vornel

namespace vornel {
namespace {

// The help of every face, the version and the commit built from, and what a wrong start says.
TEST(CliHelp, EveryFaceHasItsHelpAndAWrongStartSaysHowToGetIt) {
    // ASSERT cannot be used in a lambda that returns a value, so a failed start is recorded with
    // EXPECT and an empty result is returned for the later checks to fail on.
    const auto run = [](const std::vector<std::string>& args) {
        std::vector<std::string> argv{VORNEL_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = run_to_completion(argv);
        EXPECT_TRUE(r) << r.error();
        return r ? *r : RunOutput{};
    };
    const RunOutput help = run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.stdout_text.find("退出状态:\n  0 "), std::string::npos) << help.stdout_text;
    for (const char* same : {"-h", "help"}) EXPECT_EQ(run({same}).stdout_text, help.stdout_text) << same;
    for (const std::string face : {"call", "session", "media", "record", "bridge-types"}) {
        const RunOutput own = run({face, "--help"});
        EXPECT_EQ(own.exit_code, 0) << face;
        EXPECT_EQ(run({"help", face}).stdout_text, own.stdout_text) << face;
        // An ASSERT because the next step cuts this prefix off by its length, and substr throws if
        // the text is shorter than that.
        ASSERT_TRUE(own.stdout_text.starts_with("用法: vornel " + face)) << own.stdout_text;
        // The general help holds each face's whole block, so the man page made from it does too.
        const std::string block = own.stdout_text.substr(std::string("用法: ").size());
        // The general help leaves out the command list that a face's own help may carry, so the
        // comparison stops at that heading. For a face without one, find returns npos and substr
        // keeps the whole block.
        EXPECT_NE(help.stdout_text.find(block.substr(0, block.find("\n命令:"))), std::string::npos) << face;
    }
    const RunOutput call_help = run({"call", "--help"});
    for (const CommandSpec& command : command_table())
        EXPECT_NE(call_help.stdout_text.find("\n  " + command.name), std::string::npos) << command.name;

    const RunOutput version = run({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_TRUE(version.stdout_text.starts_with("vornel " + std::string(VORNEL_VERSION) + "\n")) << version.stdout_text;
    // Outside a git checkout, or without git, the commit is not compared. The cut at 40 characters
    // drops the newline after the hash. A binary built before the current commit fails here until
    // it is rebuilt.
    const auto head = run_to_completion({"git", "-C", VORNEL_SOURCE_DIR, "rev-parse", "HEAD"});
    if (head && head->exit_code == 0) {
        EXPECT_NE(version.stdout_text.find("构建自提交 " + head->stdout_text.substr(0, 40)), std::string::npos)
            << version.stdout_text << " HEAD " << head->stdout_text;
    }

    // With two options that do not go together, the first is the one named. The last case passes
    // two bytes that are not valid UTF-8, and each must come out as its own three-byte replacement
    // character.
    const struct {
        std::vector<std::string> args;
        std::string error_start;
    } wrong[] = {
        {{"bogus"}, "未知的命令: bogus\n用 vornel --help 查看用法\n"},
        {{"--bogus"}, "未知的选项或多余的参数: --bogus\n"},
        {{"--new-recording", "--open-latest"}, "未知的选项或多余的参数: --new-recording\n"},
        {{"bridge-types", "x"}, "用法: vornel bridge-types"},
        {{"record", "--fps", "30"}, "用法: vornel record --source ID"},
        {{"media"}, "用法: vornel media URL"},
        {{"help", "bogus"}, "未知的命令: bogus\n"},
        {{"\xff\xfe"}, "未知的命令: \xef\xbf\xbd\xef\xbf\xbd\n"},  // shown as U+FFFD, never as raw bytes
    };
    for (const auto& c : wrong) {
        const RunOutput r = run(c.args);
        EXPECT_EQ(r.exit_code, 2) << c.args[0];
        EXPECT_TRUE(r.stderr_text.starts_with(c.error_start)) << r.stderr_text;
        EXPECT_EQ(r.stdout_text, "") << c.args[0];
    }
}

// Compares the copy kept in the source tree with what the program prints now, byte for byte. A
// change that alters the generated types therefore fails here until the copy is regenerated, which
// keeps the pages and the program in step.
TEST(BridgeTypes, PagesCopyMatchesTheCommandTable) {
    const auto generated = run_to_completion({VORNEL_BINARY, "bridge-types"});
    ASSERT_TRUE(generated);
    const fs::path copy = fs::path(VORNEL_SOURCE_DIR) / "pages/src/bridge/bridge.gen.ts";
    EXPECT_EQ(test::read_file(copy), generated->stdout_text)
        << "regenerate with: build/bin/vornel bridge-types > pages/src/bridge/bridge.gen.ts";
}

}  // namespace
}  // namespace vornel
