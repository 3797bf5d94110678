/*
 * Checks the command bridge at three levels: the static command table, the dispatcher that
 * validates and routes calls, and the conversion of native results into JSON replies. The
 * dispatcher tests share a fixture that registers small echoing handlers and counts their runs, so
 * a refused call can be told from one that reached its handler. Most calls go through the direct
 * path that returns a result. One test uses the callback path instead, to see which thread the
 * reply arrives on. Expected error texts are compared in full in most places, so rewording a
 * message means changing it here too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "core/bridge/command_reply.h"
#include "core/bridge/dispatcher.h"
#include "core/bridge/events.h"

namespace vornel {
namespace {

TEST(CommandTable, DeclaresFortyNineDistinctCommandsAndElevenEvents) {
    std::set<std::string> names;
    size_t async = 0;
    std::set<std::string> library_only;
    for (const auto& command : command_table()) {
        names.insert(command.name);
        if (command.kind == CommandKind::Async) ++async;
        // A non-empty refusal text is what marks a command as library-only; there is no separate
        // flag to read.
        if (!command.library_only_refusal.empty()) library_only.insert(command.name);
    }
    // The pages' forty, begin_streamed_export for the editor's fast export, and the library's
    // quit_app and take_tray_notice (a way out on desktops without a tray), the editor's three
    // that keep its work in the project, the recorder bar's two that keep its last choices and its
    // choose_other_source that lets the desktop ask again what to record.
    EXPECT_EQ(names.size(), 49u);
    // The set collapses repeated names, so this catches what the fixed count cannot: 50 entries
    // with one name twice would still give 49 names, but the table size would be 50.
    EXPECT_EQ(names.size(), command_table().size());
    EXPECT_TRUE(names.contains("begin_streamed_export"));
    for (const char* edits : {"load_project_edits", "save_project_edits", "set_aside_project_edits"})
        EXPECT_TRUE(names.contains(edits)) << edits;
    for (const char* choices : {"load_recorder_choices", "save_recorder_choices", "choose_other_source"})
        EXPECT_TRUE(names.contains(choices)) << choices;
    EXPECT_EQ(async, 5u);
    // The export and the kept work belong to the editor: no other page may write into them, end
    // the export or move the kept work away.
    EXPECT_EQ(library_only, (std::set<std::string>{"reveal_project_video", "save_project_video_as",
                                                    "choose_export_path", "begin_export", "begin_streamed_export",
                                                    "write_export_frame", "finish_export", "abort_export",
                                                    "open_export_folder", "quit_app", "take_tray_notice",
                                                    "save_project_edits", "set_aside_project_edits"}));
    // The ten of the pages' vocabulary and the library's own "library://projects-changed".
    EXPECT_EQ(std::size(kEvents), 11u);
}

class DispatcherTest : public ::testing::Test {
protected:
    // The pool has to stay declared before the dispatcher: members are built in declaration order
    // and destroyed in reverse, and the dispatcher is constructed from the pool.
    WorkerPool pool{2, "test-async"};
    Dispatcher dispatcher{pool};
    // Atomic because handlers of async commands run on pool threads while the test thread reads
    // the count.
    std::atomic<int> handler_runs{0};

    void SetUp() override {
        // Names used in the rejection cases are registered here on purpose. Without a handler, a
        // count of zero would prove nothing about when the call was refused.
        for (const char* name : {"start_recording", "complete_area_pick", "finish_camera_file", "open_library",
                                 "save_project_video_as", "media_url"}) {
            // The name is captured by value as a pointer to a string literal, so it stays valid
            // after the loop; the captured fixture must outlive every call.
            dispatcher.set_handler(name, [this, name](const CallContext& ctx, const Args&) -> Result<Json> {
                ++handler_runs;
                return Json{{"ran", name}, {"window", ctx.window}};
            });
        }
    }

    // The window defaults to "library" so that library-only commands pass unless a test names
    // another window.
    Result<Json> call(std::string_view name, const Json& args, std::string window = "library") {
        return dispatcher.call(name, args, CallContext{std::move(window)});
    }
};

TEST_F(DispatcherTest, RejectsBadCallsBeforeAnyHandlerRuns) {
    struct Case {
        std::string name;
        Json args;
        std::string error;
    };
    // Names match case-sensitively, and null for a required argument counts as missing, not as a
    // wrong type. The area numbers probe each edge of the 32-bit range: -1 is below it, 4294967296
    // is one past the maximum, and 1.5 is no integer. The crop object fails because it has no
    // height.
    const std::vector<Case> cases = {
        {"Media_url", Json::object(), "未知命令: Media_url"},
        {"no_such_command", Json::object(), "未知命令: no_such_command"},
        {"media_url", Json{{"file", "a"}}, "命令 media_url 缺少参数 id"},
        // Arguments are checked in table order: the first bad one is named.
        {"media_url", Json::object(), "命令 media_url 缺少参数 id"},
        {"media_url", Json{{"id", 5}, {"file", 6}}, "命令 media_url 的参数 id 类型错误，应为文本"},
        {"media_url", Json{{"id", nullptr}, {"file", "x"}}, "命令 media_url 缺少参数 id"},
        {"complete_area_pick", Json{{"x", -1}, {"y", 0}, {"width", 1}, {"height", 1}},
         "命令 complete_area_pick 的参数 x 类型错误，应为0 到 4294967295 的整数"},
        {"complete_area_pick", Json{{"x", 1.5}, {"y", 0}, {"width", 1}, {"height", 1}},
         "命令 complete_area_pick 的参数 x 类型错误，应为0 到 4294967295 的整数"},
        {"complete_area_pick", Json{{"x", 4294967296ull}, {"y", 0}, {"width", 1}, {"height", 1}},
         "命令 complete_area_pick 的参数 x 类型错误，应为0 到 4294967295 的整数"},
        {"finish_camera_file", Json{{"projectId", "p"}, {"success", "yes"}},
         "命令 finish_camera_file 的参数 success 类型错误，应为布尔值"},
        {"start_recording", Json{{"sourceId", "display:1"}, {"crop", Json{{"x", 0}, {"y", 0}, {"width", 10}}}},
         "命令 start_recording 的参数 crop 类型错误，应为{x, y, width, height} 对象或 null"},
        {"media_url", Json::array({1, 2}), "命令 media_url 的参数必须是 JSON 对象"},
    };
    for (const Case& c : cases) {
        const auto result = call(c.name, c.args);
        // Must be an ASSERT: error() on the next line is only meaningful for a failed result.
        ASSERT_FALSE(result) << c.name << " " << c.args.dump();
        EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_EQ(handler_runs, 0);
}

TEST_F(DispatcherTest, OptionalArgumentsMayBeLeftOutOrNull) {
    EXPECT_TRUE(call("start_recording", Json{{"sourceId", "display:1"}}));
    // Null stands for an omitted optional argument, unlike the required id above, where null is
    // refused.
    EXPECT_TRUE(call("start_recording", Json{{"sourceId", "display:1"}, {"fps", nullptr}, {"crop", nullptr},
                                              {"micDevice", nullptr}, {"systemAudio", nullptr}}));
    EXPECT_TRUE(call("open_library", Json::object()));
    // Null in place of the whole argument object is accepted as no arguments, while an array is
    // rejected.
    EXPECT_TRUE(call("open_library", nullptr));
    EXPECT_EQ(handler_runs, 4);
}

TEST_F(DispatcherTest, LibraryOnlyCommandsRefuseOtherWindows) {
    // The arguments are valid, so the window alone causes the refusal; the same call from the
    // library succeeds below.
    const auto refused = call("save_project_video_as", Json{{"id", "x"}}, "recorder");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "请从媒体库另存为视频");
    EXPECT_EQ(handler_runs, 0);
    EXPECT_TRUE(call("save_project_video_as", Json{{"id", "x"}}, "library"));
}

TEST_F(DispatcherTest, CommandsWithoutHandlerSayTheyAreNotAvailable) {
    // SetUp registers nothing for this command, so the call has to come back as an error. Only the
    // name is looked for in the text, which leaves the wording free.
    const auto result = call("generate_captions", Json{{"projectId", "p"}});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("generate_captions"), std::string::npos);
}

TEST_F(DispatcherTest, AsyncCommandsRunOnThePoolAndReplyOnce) {
    std::promise<std::pair<Result<Json>, std::thread::id>> answer;
    std::atomic<int> replies{0};
    dispatcher.dispatch("save_project_video_as", Json{{"id", "x"}}, CallContext{"library"}, [&](Result<Json> r) {
        // A second set_value would throw, so only the first reply fulfils the promise and any
        // further one just raises the counter. The thread id is taken inside the callback, since
        // that is the thread being tested.
        if (++replies == 1) answer.set_value({std::move(r), std::this_thread::get_id()});
    });
    // Blocks until the reply has come, which also keeps the locals captured by reference alive
    // while the callback uses them.
    auto [result, thread] = answer.get_future().get();
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["window"], "library");
    EXPECT_NE(thread, std::this_thread::get_id());

    // Sync commands and rejections answer on the calling thread before dispatch returns.
    bool answered = false;
    dispatcher.dispatch("nope", Json::object(), CallContext{"library"}, [&](Result<Json> r) {
        // A plain bool is enough here, because this callback runs on the calling thread.
        answered = true;
        EXPECT_FALSE(r);
    });
    EXPECT_TRUE(answered);
    EXPECT_EQ(replies, 1);
}

TEST(CommandReply, CarriesTheErrorAsItStandsOrTheValueAsThePagesReadIt) {
    using Path = std::filesystem::path;
    // Shapes only a successful value into the object the pages read; the last case shows an error
    // passing by it untouched.
    const auto project = [](const std::string& id) { return Json{{"projectId", id}}; };
    // An empty optional is a success that replies null, not an error. 1 << 40 is 1099511627776,
    // too large for 32 bits, so a narrowed size would show.
    const std::pair<Result<Json>, const char*> cases[] = {
        {to_reply(Status()), "null"},
        {to_reply(Status(make_error("已有导出正在进行"))), "error: 已有导出正在进行"},
        {to_reply(Result<Path>("/home/用户/视频/录制 1.mp4")), R"("/home/用户/视频/录制 1.mp4")"},
        {to_reply(Result<std::optional<Path>>(Path("/tmp/a.gif"))), R"("/tmp/a.gif")"},
        {to_reply(Result<std::optional<Path>>(std::nullopt)), "null"},
        {to_reply(Result<std::optional<Path>>(make_error("打开保存窗口失败：no display"))),
         "error: 打开保存窗口失败：no display"},
        {to_reply(Result<uint64_t>(uint64_t{1} << 40)), "1099511627776"},
        {to_reply(Result<bool>(false)), "false"},
        {to_reply(Result<std::string>("2026-01-01-ab"), project), R"({"projectId":"2026-01-01-ab"})"},
        {to_reply(Result<std::string>(make_error("录制已在进行")), project), "error: 录制已在进行"},
    };
    for (const auto& [reply, expected] : cases) {
        // The "error: " prefix is added here only, so one string column can hold both outcomes;
        // successful strings keep their JSON quotes and cannot be mistaken for errors.
        EXPECT_EQ(reply ? to_compact_json(*reply) : "error: " + reply.error(), expected);
    }
}

}  // namespace
}  // namespace vornel
