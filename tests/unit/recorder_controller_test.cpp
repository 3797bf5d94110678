/*
 * Drives the recorder controller through its phases with a scripted backend, so no screen,
 * microphone or encoder is needed. The backend notes the calls it gets and fails a chosen step
 * when a test sets that step's error text. A recording goes from start through optional pauses to
 * stop, which hands over to a finalisation that tests wait for before they look at the result.
 * What is checked is the phase and state, the published events, the list of backend calls and the
 * project folders on disk.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/recorder/recorder_controller.h"
#include "support/temp_dir.h"

namespace vornel::recorder {
namespace {

// A backend whose pieces are instant and scripted; it records what was asked of it.
class FakeBackend final : public RecordingBackend {
public:
    // An error that is set makes its step fail with exactly that text; an empty one lets the step
    // succeed. A value stays until it is reset, so a test that goes on to another start has to
    // clear it.
    std::optional<std::string> capture_error;
    std::optional<std::string> microphone_error;
    std::optional<std::string> permission_error;
    std::optional<std::string> encoder_error;  // after a partial file was written
    std::optional<std::string> writer_error;
    // Handed to on_done as it is: empty reports success, a text reports a failed finalisation.
    std::optional<std::string> finalize_failure;
    // One text per backend call, in order, with details such as "mic 7" or "finalize 2". Entries
    // pile up over several recordings unless a test clears the list.
    std::vector<std::string> calls;
    std::vector<CaptureRequest> capture_requests;
    bool pointer_in_picture = false;       // what the capture says of its frames
    std::optional<bool> finalized_track;   // whether finalisation received a pointer track
    std::mutex mutex;

    Status check_microphone_permission() override {
        note("permission");
        if (permission_error) return make_error(*permission_error);
        return {};
    }
    // The request is noted before the error is checked, so a refused capture still appears in the
    // records.
    Result<CaptureHandle> start_capture(const CaptureRequest& request) override {
        note("capture");
        capture_requests.push_back(request);
        if (capture_error) return make_error(*capture_error);
        CaptureHandle handle;
        handle.ready = CaptureReady{{0, 0, 640, 360}, 1.0, 640, 360, RecordingClock::Clock::now(), pointer_in_picture};
        // Nothing in this class puts a frame into the channel, so the tests do not depend on
        // picture data.
        handle.frames = std::make_shared<FrameChannel>(kFrameChannelCapacity);
        handle.dropped_frames = std::make_shared<std::atomic<uint64_t>>(0);
        // Holds a pointer to this backend, which must therefore outlive the capture handle.
        handle.stop = [this] { note("capture-stop"); };
        return handle;
    }
    // The comma runs note first and then returns the source.
    Result<AudioSource> start_system_audio() override { return note("system-audio"), source(); }
    Result<AudioSource> start_microphone(uint32_t index) override {
        // Noted ahead of the error, so a test can see which number was asked for even when the
        // microphone is refused.
        note("mic " + std::to_string(index));
        if (microphone_error) return make_error(*microphone_error);
        return source();
    }
    Result<Joiner<Result<EncodeOutcome>>> start_encoder(const fs::path& output, uint32_t width, uint32_t height,
                                                        uint32_t fps, std::shared_ptr<RecordingClock>, std::stop_source,
                                                        std::shared_ptr<FrameChannel>, std::function<void()>) override {
        note("encoder " + std::to_string(fps));
        if (encoder_error) {
            // Leaves something in the project folder before failing, so that cleaning up after a
            // failed start has a real file to remove.
            std::ofstream(output) << "partial";
            return make_error(*encoder_error);
        }
        // Copies the path and the numbers, because output is a reference that may be gone by the
        // time the result is fetched.
        return Joiner<Result<EncodeOutcome>>([=]() -> Result<EncodeOutcome> {
            return EncodeOutcome{output, width, height, fps, 0};
        });
    }
    Result<Joiner<std::vector<CursorSample>>> start_cursor(const CaptureRect&, std::optional<uint32_t>,
                                                           std::shared_ptr<RecordingClock>, std::stop_source) override {
        note("cursor");
        // The track has no samples but still exists, and its existence is what finalize records.
        return Joiner<std::vector<CursorSample>>([] { return std::vector<CursorSample>{}; });
    }
    Result<Joiner<std::optional<AudioTrack>>> start_pcm_writer(const std::string& label, AudioSource, const fs::path& file,
                                                               std::shared_ptr<RecordingClock>, std::stop_source,
                                                               std::shared_ptr<std::atomic<uint32_t>>) override {
        note("writer " + label);
        if (writer_error) return make_error(*writer_error);
        // Names the file without creating it; the tests count tracks and do not read sound.
        return Joiner<std::optional<AudioTrack>>([file] { return std::optional(AudioTrack{file, 48000, 2}); });
    }
    // Does everything within the call: it notes the number of audio tracks, collects the encoder's
    // result and then reports back. Because on_done comes last, the records are complete when the
    // controller hears of the outcome.
    void finalize(FinalizeRequest request) override {
        note("finalize " + std::to_string(request.audio_tracks.size()));
        finalized_track = request.cursor.has_value();
        (void)request.join_encoder();
        request.on_done(finalize_failure);
    }

    // Matches a whole entry, so "finalize 1" is not found in "finalize 10", and says nothing about
    // how often or when the call came.
    bool was_called(const std::string& what) {
        std::lock_guard lock(mutex);
        return std::find(calls.begin(), calls.end(), what) != calls.end();
    }

private:
    // Takes the mutex that was_called also takes, so a call noted on one thread can be looked up
    // from another.
    void note(const std::string& what) {
        std::lock_guard lock(mutex);
        calls.push_back(what);
    }
    static AudioSource source() { return AudioSource{std::make_shared<AudioChannel>(kAudioChannelCapacity), [] {}}; }
};

// The controller is the last member on purpose. It refers to the backend and the event bus, and
// its folder maker uses dir and projects_made, so it must be built after them and destroyed before
// them.
class RecorderControllerTest : public ::testing::Test {
protected:
    test::TempDir dir;
    FakeBackend backend;
    EventBus events;
    std::mutex events_mutex;
    std::vector<std::string> phases;  // the phase of every "recorder://state" event
    int projects_made = 0;
    RecorderController controller{backend, events, [this] {
                                      // Numbers the projects p1, p2 and so on, so that several
                                      // recordings in one test get folders of their own.
                                      const std::string id = "p" + std::to_string(++projects_made);
                                      fs::create_directories(dir / id);
                                      return std::pair{id, dir / id};
                                  }};

    void SetUp() override {
        events.subscribe([this](std::string_view name, const Json& payload) {
            if (name != "recorder://state") return;
            std::lock_guard lock(events_mutex);
            // Repeated events in the same phase are kept once: recording, recording, finalizing
            // becomes recording, finalizing. Tests can then compare the path through the phases
            // without knowing how many events were sent.
            if (phases.empty() || phases.back() != payload["phase"]) phases.push_back(payload["phase"]);
        });
    }

    // System audio is left unset, which normalise_start turns on, so a plain start has one sound
    // track and ends in "finalize 1".
    StartOptions options(std::optional<std::string> mic = std::nullopt) {
        return normalise_start("display:1", std::nullopt, std::nullopt, mic, std::nullopt);
    }
};

// The frame rate is held between 10 and 60: 5 becomes 10, 120 becomes 60, and none given means 30.
// A blank microphone counts as none, and " 2 " is trimmed to "2". A crop is kept for a display and
// dropped for a window.
TEST(RecorderStartOptions, AreNormalised) {
    EXPECT_EQ(normalise_start("display:1", 5u, {}, {}, {}).fps, 10u);
    EXPECT_EQ(normalise_start("display:1", 120u, {}, {}, {}).fps, 60u);
    EXPECT_EQ(normalise_start("display:1", {}, {}, {}, {}).fps, 30u);
    EXPECT_TRUE(normalise_start("display:1", {}, {}, {}, {}).system_audio);
    EXPECT_FALSE(normalise_start("display:1", {}, false, {}, {}).system_audio);
    EXPECT_FALSE(normalise_start("display:1", {}, {}, std::string("  "), {}).microphone);
    EXPECT_EQ(normalise_start("display:1", {}, {}, std::string(" 2 "), {}).microphone, "2");
    EXPECT_FALSE(normalise_start("window:7", {}, {}, {}, CropRect{1, 2, 3, 4}).crop);
    EXPECT_TRUE(normalise_start("display:7", {}, {}, {}, CropRect{1, 2, 3, 4}).crop);
}

TEST_F(RecorderControllerTest, StopRightAfterStartGoesThroughFinalizingToIdle) {
    const auto id = controller.start(options());
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(controller.state()["phase"], "recording");
    EXPECT_EQ(controller.state()["projectId"], *id);
    const auto stopped = controller.stop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, *id);
    // stop returns the project id while finalisation may still be going on, so the idle phase and
    // the full list of events can be relied on after this wait.
    controller.wait_for_finalisation();
    EXPECT_EQ(controller.phase(), RecorderPhase::Idle);
    std::lock_guard lock(events_mutex);
    EXPECT_EQ(phases, (std::vector<std::string>{"recording", "finalizing", "idle"}));
    EXPECT_TRUE(backend.was_called("finalize 1"));  // the system sound writer's track
}

TEST_F(RecorderControllerTest, FramesWithThePointerDrawnInGetNoPointerTrack) {
    for (const bool drawn_in : {false, true}) {
        // Without this the "cursor" entry from the first round would still be there in the second,
        // where none is expected.
        backend.calls.clear();
        backend.pointer_in_picture = drawn_in;
        ASSERT_TRUE(controller.start(options()));
        ASSERT_TRUE(controller.stop());
        controller.wait_for_finalisation();
        EXPECT_EQ(backend.was_called("cursor"), !drawn_in);
        // finalized_track is an optional, and an empty one equals neither true nor false, so this
        // also fails if finalisation was not reached.
        EXPECT_EQ(backend.finalized_track, !drawn_in);
    }
}

// The texts name the current phase and the refused action. Each refusal must also leave the phase
// as it was, since the next valid step relies on it.
TEST_F(RecorderControllerTest, WrongPhasesAreRefusedWithTheirTexts) {
    EXPECT_EQ(controller.pause().error(), "录制状态错误: 当前状态（idle）不能暂停");
    EXPECT_EQ(controller.resume().error(), "录制状态错误: 当前状态（idle）不能恢复");
    EXPECT_EQ(controller.stop().error(), "录制状态错误: 当前状态（idle）不能停止");
    ASSERT_TRUE(controller.start(options()));
    EXPECT_EQ(controller.start(options()).error(), "录制状态错误: 当前状态（recording）不能开始录制");
    EXPECT_EQ(controller.resume().error(), "录制状态错误: 当前状态（recording）不能恢复");
    ASSERT_TRUE(controller.pause());
    EXPECT_EQ(controller.pause().error(), "录制状态错误: 当前状态（paused）不能暂停");
    // Stopping straight from a pause is allowed, without resuming first.
    ASSERT_TRUE(controller.stop());
    controller.wait_for_finalisation();
}

TEST_F(RecorderControllerTest, ElapsedTimeStandsStillDuringAPause) {
    ASSERT_TRUE(controller.start(options()));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(controller.pause());
    const double first = controller.state()["elapsedSecs"];
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Exact equality is meant: the 30 ms slept while paused must not add anything to the count.
    EXPECT_EQ(controller.state()["elapsedSecs"], first);
    EXPECT_GT(first, 0.0);
    ASSERT_TRUE(controller.resume());
    ASSERT_TRUE(controller.stop());
    controller.wait_for_finalisation();
}

TEST_F(RecorderControllerTest, AFailedFinalisationIsKeptUntilTheNextStart) {
    backend.finalize_failure = "编码器错误: 编码线程异常终止";
    ASSERT_TRUE(controller.start(options()));
    ASSERT_TRUE(controller.stop());
    controller.wait_for_finalisation();
    EXPECT_EQ(controller.state()["phase"], "failed");
    EXPECT_EQ(controller.state()["error"], "编码器错误: 编码线程异常终止");
    // Cleared so that the second recording can finish normally and the check below sees the old
    // error removed by start alone.
    backend.finalize_failure.reset();
    ASSERT_TRUE(controller.start(options()));
    // The member reads as JSON null, not as an empty text.
    EXPECT_EQ(controller.state()["error"], nullptr);
    ASSERT_TRUE(controller.stop());
    controller.wait_for_finalisation();
}

TEST_F(RecorderControllerTest, AFailedStartChangesNothingAndLeavesNoFolder) {
    struct Case {
        const char* what;
        // A pointer to a member lets the table pick which of the backend's errors to set, so one
        // loop covers all the steps.
        std::optional<std::string> FakeBackend::*failure;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"capture refused", &FakeBackend::capture_error, "无效的录制源: display:abc"},
        {"microphone not allowed", &FakeBackend::permission_error, "没有麦克风权限"},
        {"encoder failed after writing", &FakeBackend::encoder_error, "编码器启动失败"},
        {"sound writer failed", &FakeBackend::writer_error, "无法写入音频文件"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        backend.*c.failure = c.expected;
        // Asks for a microphone as well, because the permission case needs one to be requested.
        EXPECT_EQ(controller.start(options(std::string("1"))).error(), c.expected);
        backend.*c.failure = std::nullopt;
        EXPECT_EQ(controller.phase(), RecorderPhase::Idle);
        // Covers the encoder case too, where the folder already held a partial file when the start
        // failed.
        EXPECT_TRUE(fs::is_empty(dir.path())) << "a project folder was left behind";
    }
    // Four failed starts have published no change of phase, so listeners do not see a recording
    // that did not come about.
    EXPECT_TRUE(phases.empty());
    // Nothing of a failed start stands in the way of the next one.
    ASSERT_TRUE(controller.start(options()));
    // The name is taken from the counter, as the failed starts may have used up some of the
    // numbers.
    EXPECT_TRUE(fs::is_directory(dir / ("p" + std::to_string(projects_made))));
    ASSERT_TRUE(controller.stop());
    controller.wait_for_finalisation();
}

// A microphone that cannot be opened does not stop the recording, unlike a missing permission,
// which makes the start fail.
TEST_F(RecorderControllerTest, AMissingMicrophoneIsSkippedAndANonNumberIgnored) {
    backend.microphone_error = "没有这个麦克风";
    ASSERT_TRUE(controller.start(options(std::string("7"))));
    EXPECT_TRUE(backend.was_called("mic 7"));
    EXPECT_FALSE(backend.was_called("writer mic"));
    ASSERT_TRUE(controller.stop());
    controller.wait_for_finalisation();

    backend.microphone_error.reset();
    ASSERT_TRUE(controller.start(options(std::string("内置麦克风"))));
    // Text that is not a number must not be turned into device 0.
    EXPECT_FALSE(backend.was_called("mic 0"));
    ASSERT_TRUE(controller.stop());
    controller.wait_for_finalisation();

    // A leading plus sign is still read as a number, so this start does open a microphone.
    ASSERT_TRUE(controller.start(options(std::string("+1"))));
    EXPECT_TRUE(backend.was_called("writer mic"));
    ASSERT_TRUE(controller.stop());
    controller.wait_for_finalisation();
    // Two tracks now, system sound and microphone. The list was not cleared, but the two earlier
    // recordings had one track each, so this entry comes from the last one.
    EXPECT_TRUE(backend.was_called("finalize 2"));
}

}  // namespace
}  // namespace vornel::recorder

namespace vornel::recorder {
namespace {

// The controller is destroyed in the inner block while still recording, with no stop and no wait.
// The check after the block passes only if its destructor has brought the recording to
// finalisation by itself. The folder, the backend and the event bus are declared outside so that
// they are still there while it does so.
TEST(RecorderControllerLifetime, EndingTheProgramDuringARecordingFinishesIt) {
    test::TempDir dir;
    FakeBackend backend;
    EventBus events;
    {
        RecorderController controller{backend, events, [&] {
                                          fs::create_directories(dir / "p");
                                          return std::pair{std::string("p"), dir / "p"};
                                      }};
        ASSERT_TRUE(controller.start(normalise_start("display:1", {}, {}, {}, {})));
    }
    EXPECT_TRUE(backend.was_called("finalize 1"));
}

}  // namespace
}  // namespace vornel::recorder
