/*
 * Runs a caption job through the App's dispatcher and destroys the App while the speech tool is
 * still busy. Environment variables point the program at a temporary data folder, a shell script
 * as the tool and a tiny file as the model. The script leaves a marker file when it starts, and
 * the test waits for it before leaving the App's scope. The reply, the progress events and the
 * project folder are then checked for an orderly stop.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <mutex>
#include <thread>

#include "base/child_process.h"
#include "base/paths.h"
#include "base/sha256.h"
#include "core/app.h"
#include "platform/headless.h"
#include "support/temp_dir.h"

namespace vornel {
namespace {

using namespace std::chrono_literals;

// The caption commands as the pages call them, through the App: the environment's tool and
// stand-in model, the progress events, and a close of the program while a job runs.
TEST(CaptionCommands, GenerateThroughTheBridgeAndCloseWhileItRuns) {
    test::TempDir data;
    const fs::path tools = data / "tools";
    const fs::path started = data / "started";
    test::write_file(tools / "whisper-cli", "#!/bin/sh\ntouch '" + started.string() + "'\nsleep 600\n");
    ::chmod((tools / "whisper-cli").c_str(), 0755);
    const std::string model = "stand-in";
    Sha256 sha;
    sha.update(model);
    const std::string expected = std::to_string(model.size()) + ":" + sha.hex_digest();
    test::ScopedEnv home("XDG_DATA_HOME", data.path().c_str());
    test::ScopedEnv tool("WHISPER_CPP_PATH", tools.c_str());
    test::ScopedEnv stand_in("VORNEL_TEST_CAPTION_MODEL", expected.c_str());
    const fs::path project = projects_root() / "2025-03-07-aaaaaa";
    fs::create_directories(project);
    // One second of tone and picture: the job needs an audio track to extract before it reaches
    // the tool.
    const auto made = run_to_completion({resolve_ffmpeg().string(), "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                         "sine=duration=1", "-f", "lavfi", "-i", "color=size=64x64:duration=1", "-shortest",
                                         (project / "screen.mp4").string()});
    ASSERT_TRUE(made && made->exit_code == 0);
    test::write_file(app_data_dir().value() / "models" / "ggml-small.bin", model);

    // These three are declared outside the App's scope because its callbacks write to them until
    // it is gone.
    std::promise<Result<Json>> reply;
    std::mutex mutex;
    std::vector<Json> progress;
    {
        // Declared before the App, so it is destroyed after it and the services outlast their
        // user.
        platform::HeadlessPlatform headless;
        App app(PlatformServices{headless.windows, headless.dialogs, headless.files, headless.displays}, 2);
        app.events.subscribe([&](std::string_view name, const Json& payload) {
            std::lock_guard lock(mutex);
            if (name == "captions://progress") progress.push_back(payload);
        });
        const auto env = app.dispatcher.call("check_captions_env", Json::object(), {"library"});
        ASSERT_TRUE(env);
        EXPECT_EQ(to_compact_json(*env), R"({"whisperCli":true,"modelReady":true,"modelTotal":8})");

        app.dispatcher.dispatch("generate_captions", {{"projectId", "2025-03-07-aaaaaa"}}, {"library"},
                                [&](Result<Json> answer) { reply.set_value(std::move(answer)); });
        while (!fs::exists(started)) std::this_thread::sleep_for(10ms);
        // The App goes while the tool runs: its job ends, and the close does not wait ten minutes.
    }
    // The promise is still alive here, so a job that ended without replying would make this wait
    // for ever.
    const auto answer = reply.get_future().get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "程序正在退出，字幕任务已停止");
    std::lock_guard lock(mutex);
    // The job was stopped in the tool, so no "parsing" or "done" follows.
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(to_compact_json(progress[0]), R"({"projectId":"2025-03-07-aaaaaa","phase":"extracting","progress":0.05})");
    EXPECT_EQ(progress[1]["phase"], "verifying");
    EXPECT_EQ(progress[2]["phase"], "transcribing");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(project)) left.push_back(entry.path().filename().string());
    // The extracted audio must be gone too, although the job never finished.
    EXPECT_EQ(left, std::vector<std::string>{"screen.mp4"});
}

}  // namespace
}  // namespace vornel
