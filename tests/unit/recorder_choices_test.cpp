/*
 * Runs saving and loading of the recorder bar's choices against real files in a temporary folder.
 * A load is judged by the choices it returns, turned back into compact JSON, and by the text it
 * logs; a save is judged by its status and by what is left on disk. Together the tests fix one
 * contract: unusable content gives the full defaults and one warning, a refused save leaves the
 * old file alone, and a successful save replaces the file as a whole. Later tests put links,
 * pipes, missing permissions and competing threads in the way, and the last one goes through the
 * dispatcher commands instead of the functions.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/worker_pool.h"
#include "core/bridge/dispatcher.h"
#include "core/recorder/recorder_choices.h"
#include "core/recorder/recorder_commands.h"
#include "support/temp_dir.h"

namespace vornel::recorder {
namespace {

using test::names_in;
using test::read_file;
using test::write_file;

// Written in the member order and compact form that reply_of gives back, so the same text serves
// as what is saved and as what a load must return. It differs from kDefaults in all four members,
// so a load that falls back cannot pass for one that worked.
constexpr const char* kAreaChoices =
    R"({"source":{"kind":"area","id":"display:7","area":{"x":10,"y":20,"width":320,"height":240}},)"
    R"("systemAudio":false,"microphone":{"id":"1","name":"USB 麦克风"},"camera":true})";
// systemAudio is the one switch that is on by default. A file that says false and is then rejected
// therefore shows up as true.
constexpr const char* kDefaults = R"({"source":null,"systemAudio":true,"microphone":null,"camera":false})";

// Comparing the JSON text checks all the members at once, and prints both sides when a test fails.
std::string reply_of(const RecorderChoices& choices) { return to_compact_json(recorder_choices_json(choices)); }

// What load logs, on standard error for the time of the call.
struct Logged {
    RecorderChoices choices;
    std::string log;
};

// The log is moved to standard error before the capture starts, and the load runs between the
// start and the end of the capture, so the caught text belongs to this one call. Afterwards the
// log is set to standard output for whatever runs next.
Logged load_logged(const std::optional<fs::path>& path) {
    log::configure(log::Filter{}, false, log::Stream::Stderr);
    testing::internal::CaptureStderr();
    Logged out{load_recorder_choices(path), ""};
    out.log = testing::internal::GetCapturedStderr();
    log::configure(log::Filter{}, true, log::Stream::Stdout);
    return out;
}

// Counts newline characters, so text without a closing newline is not counted as a line.
size_t lines_in(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

class RecorderChoicesTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    // Built from tmp, which must stay declared above it. This is a path and nothing more: neither
    // the folders nor the file exist until a test or a save makes them.
    fs::path file = tmp / "config" / "vornel" / "recorder-bar.json";

    // The file's text as the bar's saves write it, with a version in front.
    static std::string versioned(const std::string& members) { return R"({"schemaVersion":1,)" + members.substr(1); }
};

// The first loads happen before even the folder exists, which must count as a normal first run and
// not as an error worth logging.
TEST_F(RecorderChoicesTest, WhatIsSavedLoadsBackAndTheFolderIsMadeForIt) {
    EXPECT_EQ(reply_of(load_logged(file).choices), kDefaults);
    EXPECT_EQ(load_logged(file).log, "");  // no file yet is no problem

    // The save has to create both missing folders on the way to the file.
    ASSERT_TRUE(save_recorder_choices(file, kAreaChoices));
    EXPECT_EQ(reply_of(load_recorder_choices(file)), kAreaChoices);
    // Written for people too, with its version first and no temporary file beside it.
    EXPECT_EQ(read_file(file).rfind("{\n  \"schemaVersion\": 1,\n  \"source\": {", 0), 0u) << read_file(file);
    // The whole listing is compared, so a leftover temporary file under whatever name would fail
    // here.
    EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"recorder-bar.json"});

    // A later save replaces the whole; members it does not know are not kept.
    ASSERT_TRUE(save_recorder_choices(file, R"({"source":{"kind":"window","id":"window:4194311"},"other":1})"));
    // The first save had the camera on, system audio off and a microphone. All three are back at
    // their defaults, which shows that a save starts from the defaults and not from the previous
    // file.
    EXPECT_EQ(reply_of(load_recorder_choices(file)),
              R"({"source":{"kind":"window","id":"window:4194311","area":null},"systemAudio":true,"microphone":null,)"
              R"("camera":false})");
    EXPECT_EQ(read_file(file).find("other"), std::string::npos);
}

// These files are incomplete or carry extras but are still usable, so the log must stay empty.
// That silence is what separates them from the rejected files in the next test.
TEST_F(RecorderChoicesTest, MembersLeftOutOrNullKeepTheirDefaultsAndUnknownOnesAreIgnored) {
    // The id 4294967295 is the largest 32-bit value and must be accepted; 4294967296 is refused in
    // the next test, so the two pin the limit from both sides.
    const struct {
        const char* text;
        const char* reply;
    } cases[] = {
        {R"({"schemaVersion":1})", kDefaults},
        {R"({"schemaVersion":1,"source":null,"systemAudio":null,"microphone":null,"camera":null})", kDefaults},
        {R"({"schemaVersion":1,"camera":true,"later":{"deep":[[[[1]]]]}})",
         R"({"source":null,"systemAudio":true,"microphone":null,"camera":true})"},
        {R"({"schemaVersion":1,"source":{"kind":"display","id":"display:4294967295","area":null}})",
         R"({"source":{"kind":"display","id":"display:4294967295","area":null},"systemAudio":true,"microphone":null,)"
         R"("camera":false})"},
    };
    for (const auto& c : cases) {
        write_file(file, c.text);
        const Logged loaded = load_logged(file);
        EXPECT_EQ(reply_of(loaded.choices), c.reply) << c.text;
        EXPECT_EQ(loaded.log, "") << c.text;
    }
}

// Most cases break one thing in a file that is otherwise good, and still the whole file is
// dropped. With "camera":1, for example, the area and the microphone are fine, yet the reply is
// kDefaults with system audio on.
TEST_F(RecorderChoicesTest, AFileItCannotUseGivesTheDefaultsWithOneLogLine) {
    const std::string valid = versioned(kAreaChoices);
    // Swaps the first occurrence of one piece of the valid text. The check that the piece was
    // found matters: if kAreaChoices changes and a piece no longer matches, the case would
    // otherwise load a good file. It is EXPECT and not ASSERT because a lambda that returns a
    // value cannot use ASSERT.
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string text = valid;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // The numbers sit just past their limits or well beyond them: 4294967296 is 2 to the power 32,
    // 184467440737095516160 is ten times 2 to the power 64, and 300 brackets exceed the 256 levels
    // allowed. The reason names the member at fault, so a case cannot pass by being rejected for
    // something else.
    const struct {
        std::string name;
        std::string text;
        std::string reason;  // part of the logged line
    } cases[] = {
        {"empty", "", "parse error"},
        {"cut short", valid.substr(0, valid.size() / 2), "parse error"},
        {"an array", "[1,2]", "不是 JSON 对象"},
        {"null", "null", "不是 JSON 对象"},
        {"without a version", std::string(kAreaChoices), "schemaVersion 不是 1"},
        {"a newer version", with("\"schemaVersion\":1", "\"schemaVersion\":2"), "schemaVersion 不是 1"},
        {"a version in text", with("\"schemaVersion\":1", "\"schemaVersion\":\"1\""), "schemaVersion 不是 1"},
        {"nested past the limit", R"({"schemaVersion":1,"x":)" + std::string(300, '[') + std::string(300, ']') + "}",
         "JSON 嵌套超过 256 层"},
        {"a number past double", with("\"x\":10", "\"x\":1e400"), "number overflow"},
        {"a number past 64 bits", with("\"x\":10", "\"x\":184467440737095516160"), "source.area.x"},
        {"a number past 32 bits", with("\"width\":320", "\"width\":4294967296"), "source.area.width"},
        {"a negative number", with("\"y\":20", "\"y\":-20"), "source.area.y"},
        {"a fraction", with("\"height\":240", "\"height\":240.5"), "source.area.height"},
        {"an empty area", with("\"width\":320", "\"width\":0"), "录制区域的宽和高必须大于 0"},
        {"an area without its size", with(",\"height\":240", ""), "source.area.height"},
        {"an area that is a list", with(R"({"x":10,"y":20,"width":320,"height":240})", "[10,20,320,240]"),
         "source.area 不是对象"},
        {"an area kind without an area", with(R"(,"area":{"x":10,"y":20,"width":320,"height":240})", ""),
         "source.area 缺失"},
        {"a display with an area", with("\"kind\":\"area\"", "\"kind\":\"display\""), "只有框选区域带 source.area"},
        {"an unknown kind", with("\"kind\":\"area\"", "\"kind\":\"screen\""), "source.kind"},
        {"a window id on a display kind", with("\"id\":\"display:7\"", "\"id\":\"window:7\""), "source.id 与 source.kind 不符"},
        {"an id that names nothing", with("\"id\":\"display:7\"", "\"id\":\"display:seven\""), "source.id 与 source.kind 不符"},
        {"an id past 32 bits", with("\"id\":\"display:7\"", "\"id\":\"display:4294967296\""), "source.id 与 source.kind 不符"},
        {"an id that is a number", with("\"id\":\"display:7\"", "\"id\":7"), "source.id 不是文本"},
        {"a source that is text", R"({"schemaVersion":1,"source":"display:7"})", "source 不是对象"},
        {"sound in text", with("\"systemAudio\":false", "\"systemAudio\":\"false\""), "systemAudio 不是布尔值"},
        {"camera as a number", with("\"camera\":true", "\"camera\":1"), "camera 不是布尔值"},
        {"a microphone by id alone", with(R"({"id":"1","name":"USB 麦克风"})", "\"1\""), "microphone 不是对象"},
        {"a microphone without a name", with(R"(,"name":"USB 麦克风")", ""), "microphone.name 不是文本"},
        {"a microphone with an empty id", with(R"("id":"1")", R"("id":"")"), "microphone.id 为空"},
        {"a microphone name of 2000 bytes", with("USB 麦克风", std::string(2000, 'm')), "microphone.name 为空或超过 1024 字节"},
        {"bytes that are no UTF-8", with("USB", "\xff\xfe"), "invalid string"},
        {"a file past 64 KiB", with("\"camera\":true", "\"camera\":true,\"pad\":\"" + std::string(70000, ' ') + "\""),
         "文件过大"},
    };
    for (const auto& c : cases) {
        write_file(file, c.text);
        const Logged loaded = load_logged(file);
        EXPECT_EQ(reply_of(loaded.choices), kDefaults) << c.name;
        // A second line would mean that the same failure was reported at two levels.
        EXPECT_EQ(lines_in(loaded.log), 1u) << c.name << ": " << loaded.log;
        // The level and the log target are part of the expected text, so changing either one
        // breaks this test.
        EXPECT_NE(loaded.log.find(" WARN vornel::core::recorder: 录制栏的上次选择无法使用，改用默认选择"), std::string::npos)
            << c.name << ": " << loaded.log;
        EXPECT_NE(loaded.log.find(c.reason), std::string::npos) << c.name << ": " << loaded.log;
    }
}

// The link cases point at a good file and at a missing one. Since the good file is also refused,
// the link itself is the reason and not what it leads to.
TEST_F(RecorderChoicesTest, ALinkAFolderOrAPipeInTheFilesPlaceGivesTheDefaults) {
    const fs::path elsewhere = tmp / "elsewhere.json";
    write_file(elsewhere, versioned(kAreaChoices));
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"a link to a good file", [&] { fs::create_symlink(elsewhere, file); }},
        {"a dangling link", [&] { fs::create_symlink(tmp / "missing.json", file); }},
        {"a folder", [&] { fs::create_directory(file); }},
        // A reader that opened it would wait for a writer that never comes.
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
    };
    // The makers create just the last part of the path, so its parent folder has to be there
    // first.
    fs::create_directories(file.parent_path());
    for (const auto& c : cases) {
        // Clears what the previous round made. For a link this removes the link and keeps its
        // target, and on the first round a missing path is no error.
        fs::remove_all(file);
        c.make();
        const Logged loaded = load_logged(file);
        EXPECT_EQ(reply_of(loaded.choices), kDefaults) << c.name;
        EXPECT_NE(loaded.log.find("不是普通文件"), std::string::npos) << c.name << ": " << loaded.log;
        EXPECT_EQ(lines_in(loaded.log), 1u) << c.name;
    }

    // A save puts a file of its own in place of the link and leaves what it pointed at alone.
    fs::remove_all(file);
    fs::create_symlink(elsewhere, file);
    // A save that followed the link would overwrite elsewhere.json, which is compared with its
    // original text below.
    ASSERT_TRUE(save_recorder_choices(file, R"({"camera":true})"));
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(read_file(elsewhere), versioned(kAreaChoices));
    EXPECT_TRUE(load_recorder_choices(file).camera);
}

// The content is valid, so the file mode is the one reason for the load to fail.
TEST_F(RecorderChoicesTest, AnUnreadableFileGivesTheDefaults) {
    write_file(file, versioned(kAreaChoices));
    fs::permissions(file, fs::perms::none);
    // Execute permission for group and others lets the child pass through the temporary folder
    // after it has changed user.
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // Root reads any file: the reading is done by a child that is nobody.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child has to end with _exit. Returning from here would run the fixture's cleanup and the
    // remaining tests in a second process.
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        // The group goes first, because after setuid the process no longer has the right to change
        // it. Exit code 2 keeps a failed change of user apart from a failed check, which gives 1.
        // Without root nothing needs changing, as the empty mode already binds the owner.
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(2);
        const Logged loaded = load_logged(file);
        const bool defaults = reply_of(loaded.choices) == kDefaults;
        const bool said_why = loaded.log.find("Permission denied") != std::string::npos && lines_in(loaded.log) == 1;
        ::_exit(defaults && said_why ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this comes before WEXITSTATUS.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A good file is in place first, so that each refusal has something it could damage.
TEST_F(RecorderChoicesTest, RefusedSavesSayWhyAndLeaveTheFileAsItWas) {
    ASSERT_TRUE(save_recorder_choices(file, kAreaChoices));
    const std::string before = read_file(file);
    // The last text holds kMaxRecorderChoicesBytes spaces plus the JSON around them, which puts it
    // over that size whatever the constant is.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"{ not json", "无法记住录制栏的选择: [json.exception.parse_error"},
        {"[]", "无法记住录制栏的选择: 不是 JSON 对象"},
        {R"({"camera":"on"})", "无法记住录制栏的选择: camera 不是布尔值"},
        {R"({"source":{"kind":"window","id":"display:1"}})", "无法记住录制栏的选择: source.id 与 source.kind 不符"},
        {std::string(300, '[') + std::string(300, ']'), "无法记住录制栏的选择: JSON 嵌套超过 256 层"},
        {R"({"pad":")" + std::string(kMaxRecorderChoicesBytes, ' ') + "\"}", "无法记住录制栏的选择: 内容过大"},
    };
    for (const auto& c : cases) {
        const Status saved = save_recorder_choices(file, c.text);
        // Cut to 60 bytes, as one of the texts is very long.
        ASSERT_FALSE(saved) << c.text.substr(0, 60);
        // Just the beginning is compared, because a parse error goes on with the parser's own
        // details.
        EXPECT_EQ(saved.error().rfind(c.error, 0), 0u) << saved.error();
    }
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"recorder-bar.json"});
}

// The choices are valid here and the destination is what fails. Errors are compared in full,
// including the system's text and number: 21 for a folder where the file belongs, 20 for a file
// where a folder belongs.
TEST_F(RecorderChoicesTest, ASaveThatCannotBeWrittenSaysWhy) {
    const struct {
        const char* name;
        std::optional<fs::path> path;
        std::function<void()> make;
        std::string error;
    } cases[] = {
        {"no configuration folder", std::nullopt, [] {},
         "无法记住录制栏的选择: 不知道用户配置文件夹在哪里（HOME 与 XDG_CONFIG_HOME 都未设置）"},
        {"a folder in the file's place", file, [&] { fs::create_directories(file); },
         "无法记住录制栏的选择: Is a directory (os error 21)"},
        {"a file in the folder's place", file, [&] { write_file(file.parent_path(), "x"); },
         "无法记住录制栏的选择: Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        // Each obstacle is built from nothing, so the file that stands in for the folder in one
        // case cannot disturb another.
        fs::remove_all(tmp / "config");
        c.make();
        const Status saved = save_recorder_choices(c.path, kAreaChoices);
        ASSERT_FALSE(saved) << c.name;
        EXPECT_EQ(saved.error(), c.error) << c.name;
    }
}

// Two writers save different texts 200 times each while a reader keeps loading. A half-written or
// briefly missing file would load as the defaults, which match neither text and so count as torn.
TEST_F(RecorderChoicesTest, SavesAtOnceLeaveOneWholeFile) {
    // Without this first save the reader could find no file yet and count the defaults as torn.
    ASSERT_TRUE(save_recorder_choices(file, kAreaChoices));
    const std::string window = R"({"source":{"kind":"window","id":"window:9","area":null},"systemAudio":true,)"
                               R"("microphone":null,"camera":false})";
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            const std::string reply = reply_of(load_recorder_choices(file));
            if (reply != kAreaChoices && reply != window) ++torn;
        }
    });
    std::vector<std::thread> writers;
    // The threads hold bare pointers to the texts, which works because window is left unchanged
    // and the writers are joined before it goes out of scope.
    for (const char* text : {kAreaChoices, window.c_str()})
        writers.emplace_back([path = file, text] {
            for (int i = 0; i < 200; ++i) EXPECT_TRUE(save_recorder_choices(path, text));
        });
    // The reader is stopped after the last writer has ended, so it goes on loading for as long as
    // saves are running.
    for (auto& writer : writers) writer.join();
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"recorder-bar.json"});
}

TEST_F(RecorderChoicesTest, TheCommandsKeepTheFileInTheConfigurationFolder) {
    // Points the configuration folder into the temporary one, so that the path the commands work
    // out is the fixture's file and not the user's own.
    test::ScopedEnv xdg("XDG_CONFIG_HOME", (tmp / "config").c_str());
    // Declared before the dispatcher built on it, and therefore destroyed after it.
    WorkerPool pool{1, "test-async"};
    Dispatcher dispatcher{pool};
    register_recorder_choice_commands(dispatcher);
    const auto call = [&](std::string_view name, Json args) {
        return dispatcher.call(name, std::move(args), CallContext{"recorder"});
    };

    auto loaded = call("load_recorder_choices", Json::object());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(to_compact_json(*loaded), kDefaults);
    // The choices travel as one JSON string inside the arguments, not as a nested object. That is
    // why the broken text "{" can reach the save and be refused there, as the last check expects.
    ASSERT_TRUE(call("save_recorder_choices", {{"choices", kAreaChoices}}));
    EXPECT_TRUE(fs::is_regular_file(file));
    loaded = call("load_recorder_choices", Json::object());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(to_compact_json(*loaded), kAreaChoices);
    EXPECT_EQ(call("save_recorder_choices", {{"choices", "{"}}).error().rfind("无法记住录制栏的选择: ", 0), 0u);
}

}  // namespace
}  // namespace vornel::recorder
