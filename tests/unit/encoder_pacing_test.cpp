#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/recorder/encoder.h"
#include "support/temp_dir.h"

namespace vornel::recorder {
namespace {

TEST(EncoderTimeline, IndexRoundsHalfAwayFromZeroAndSaturates) {
    struct Case {
        double secs;
        uint32_t fps;
        uint64_t index;
    };
    const Case cases[] = {
        {0.0, 30, 0},
        {0.5, 1, 1},  // halves round away from zero
        {1.5, 1, 2},
        {2.5, 1, 3},
        {0.049, 30, 1},
        {10.0, 30, 300},
        {-3.0, 30, 0},
        {std::nan(""), 30, 0},
        {1e30, 60, std::numeric_limits<uint64_t>::max()},
        {std::numeric_limits<double>::infinity(), 30, std::numeric_limits<uint64_t>::max()},
    };
    for (const auto& c : cases) EXPECT_EQ(timeline_index(c.secs, c.fps), c.index) << c.secs << " s at " << c.fps;
}

// The clock's active time of instants before, during and after pauses: what places a frame
// that reaches the encoder long after it was captured.
TEST(RecordingClock, ActiveTimeOfPastInstantsLeavesOutThePausesBeforeThem) {
    using Clock = RecordingClock::Clock;
    const Clock::time_point t0 = Clock::now();
    const auto at = [&](double secs) { return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs)); };
    RecordingClock clock(t0);
    clock.pause(at(2.0));
    clock.resume(at(5.0));
    clock.pause(at(7.0));  // still paused, as after the stop

    struct Case {
        double instant;
        std::optional<double> active;
    };
    const Case cases[] = {
        {-1.0, 0.0},           // before time zero
        {0.0, 0.0},
        {1.5, 1.5},
        {2.0, std::nullopt},   // the first pause
        {4.9, std::nullopt},
        {5.0, 2.0},            // resumed: the pause's three seconds are gone
        {6.5, 3.5},
        {7.0, std::nullopt},   // the pause that is still on
        {30.0, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto active = clock.active_secs_at(at(c.instant));
        ASSERT_EQ(active.has_value(), c.active.has_value()) << c.instant;
        if (active) EXPECT_NEAR(*active, *c.active, 1e-6) << c.instant;
    }
    // Read now, the frozen clock stands at the pause; an instant before a pause is not moved by it.
    EXPECT_NEAR(clock.elapsed_secs(at(30.0)), 4.0, 1e-6);
    EXPECT_NEAR(clock.elapsed_secs(at(6.0)), 3.0, 1e-6);
}

// A still screen: one frame, then only timeouts every 100 ms.
TEST(FramePacer, RepeatsTheLastFrameToFillTimeWithoutNewFrames) {
    FramePacer pacer(30);
    EXPECT_EQ(pacer.on_timeout(ClockState::Running, 0.05), 0u) << "nothing to repeat before the first frame";
    const FrameStep first = pacer.on_frame(0.0);
    EXPECT_EQ(first.fate, FrameFate::Written);
    EXPECT_EQ(first.repeats, 0u);
    uint64_t repeats = 0;
    for (int tick = 1; tick <= 30; ++tick) {
        const uint64_t n = pacer.on_timeout(ClockState::Running, tick * 0.1);
        EXPECT_LE(n, 3u);
        repeats += n;
    }
    // 3 s at 30 fps: the stretch holds exactly 90 frames.
    EXPECT_EQ(repeats, 89u);
    EXPECT_EQ(pacer.frames_encoded(), 90u);
    EXPECT_EQ(pacer.next_index(), 90u);
}

TEST(FramePacer, TimeoutBurstsAreCappedButAFrameFillsItsWholeGap) {
    FramePacer pacer(30);
    EXPECT_EQ(pacer.repeat_cap(), 150u);
    (void)pacer.on_frame(0.0);
    EXPECT_EQ(pacer.on_timeout(ClockState::Running, 20.0), 150u);
    EXPECT_EQ(pacer.next_index(), 151u);
    const FrameStep step = pacer.on_frame(20.0);
    EXPECT_EQ(step.repeats, 600u - 151u);
    EXPECT_EQ(step.fate, FrameFate::Written);
    EXPECT_EQ(pacer.next_index(), 601u);
    EXPECT_EQ(pacer.frames_encoded(), 601u);
}

TEST(FramePacer, APauseWritesNothingAndLeavesNoHole) {
    FramePacer pacer(30);
    (void)pacer.on_frame(0.0);
    EXPECT_EQ(pacer.on_timeout(ClockState::Running, 1.0), 29u);
    // Paused at 1.0 s active: timeouts write nothing, and frames captured meanwhile have no place.
    EXPECT_EQ(pacer.on_timeout(ClockState::Paused, 1.0), 0u);
    const FrameStep paused = pacer.on_frame(std::nullopt);
    EXPECT_EQ(paused.fate, FrameFate::Paused);
    EXPECT_EQ(paused.repeats, 0u);
    // Resumed: the active time goes on from 1.0 s, so the next frame lands right after.
    const FrameStep resumed = pacer.on_frame(1.0 + 1.0 / 30);
    EXPECT_EQ(resumed.repeats, 1u);
    EXPECT_EQ(resumed.fate, FrameFate::Written);
    EXPECT_EQ(pacer.frames_encoded(), 32u);
}

// A frame lands at its capture time however late it arrives; one whose place is gone is dropped,
// never shown at the time it arrived.
TEST(FramePacer, FramesLandAtTheirCaptureTimeAndTheLateOnesAreDropped) {
    struct Case {
        const char* what;
        double captured_secs;
        FrameFate fate;
        uint64_t repeats;
        uint64_t next_index;
    };
    FramePacer pacer(30);
    const Case cases[] = {
        {"the first frame", 0.0, FrameFate::Written, 0, 1},
        {"a frame captured at 0.41 s, however late it came", 0.41, FrameFate::Written, 11, 13},
        {"a second frame for the same place takes the next one", 0.42, FrameFate::Written, 0, 14},
        {"a third frame for that place", 0.43, FrameFate::Late, 0, 14},
        {"a frame from before the last one", 0.2, FrameFate::Late, 0, 14},
        {"a frame for the place just taken takes the next one", 0.45, FrameFate::Written, 0, 15},
        {"a frame exactly at its place's start", 16.0 / 30, FrameFate::Written, 1, 17},
    };
    for (const auto& c : cases) {
        const FrameStep step = pacer.on_frame(c.captured_secs);
        EXPECT_EQ(step.fate, c.fate) << c.what;
        EXPECT_EQ(step.repeats, c.repeats) << c.what;
        EXPECT_EQ(pacer.next_index(), c.next_index) << c.what;
    }
    // Timeouts filled the timeline up to 1 s; a frame captured before that has lost its place.
    EXPECT_EQ(pacer.on_timeout(ClockState::Running, 1.0), 13u);
    EXPECT_EQ(pacer.on_frame(0.9).fate, FrameFate::Late);
    const FrameStep after = pacer.on_frame(1.2);
    EXPECT_EQ(after.repeats, 6u);
    EXPECT_EQ(pacer.next_index(), 37u);
    EXPECT_EQ(pacer.frames_encoded(), 37u);
}

// The capture grabs on a fixed schedule; a grab the scheduler delays past its interval lands in
// the next one, and the grab after it, on time, finds its place taken.
TEST(FramePacer, ADelayedGrabCostsNoFrame) {
    FramePacer pacer(30);
    uint64_t dropped = 0, repeated = 0;
    for (int i = 0; i < 90; ++i) {
        const double delay = (i == 20 || i == 50 || i == 51) ? 1.3 / 30 : 0.002;
        const FrameStep step = pacer.on_frame(i / 30.0 + delay);
        dropped += step.fate == FrameFate::Late;
        repeated += step.repeats;
    }
    EXPECT_EQ(dropped, 0u);
    // The first delay leaves its own place to the picture before it; from then on every frame
    // is one place on, which takes up the later delays.
    EXPECT_EQ(repeated, 1u);
    EXPECT_EQ(pacer.next_index(), 91u);
}

TEST(FramePacer, SeveralFramesForOnePlaceWriteOneFramePerPlace) {
    FramePacer pacer(30);
    int written = 0;
    // 120 frames a second for half a second: one frame in each place, the first of the 15
    // intervals 0…14 and one more for the place after them, never two for one.
    for (int i = 0; i < 60; ++i) {
        const FrameStep step = pacer.on_frame(0.001 + i / 120.0);
        EXPECT_EQ(step.repeats, 0u) << i;
        written += step.fate == FrameFate::Written;
    }
    EXPECT_EQ(written, 16);
    EXPECT_EQ(pacer.frames_encoded(), 16u);
}

TEST(FramePacer, TheFirstFrameAlsoFillsThePlacesBeforeIt) {
    FramePacer pacer(30);
    const FrameStep step = pacer.on_frame(0.5);
    EXPECT_EQ(step.repeats, 15u);
    EXPECT_EQ(step.fate, FrameFate::Written);
    EXPECT_EQ(pacer.next_index(), 16u);
    EXPECT_EQ(pacer.frames_encoded(), 16u);
}

TEST(FramePacer, FinalFillEndsTheVideoAtTheStopWithinOneCap) {
    FramePacer idle(30);
    EXPECT_EQ(idle.final_fill(5.0), 0u) << "no frame, nothing to fill";

    // Stopped 2 s after the last frame: the timeouts did most of it, the final fill the rest.
    FramePacer still(30);
    (void)still.on_frame(0.0);
    for (int tick = 1; tick <= 19; ++tick) (void)still.on_timeout(ClockState::Running, tick * 0.1);
    EXPECT_EQ(still.final_fill(2.04), 61u - 57u);
    EXPECT_EQ(still.frames_encoded(), 61u);

    FramePacer late(10);
    (void)late.on_frame(0.0);
    EXPECT_EQ(late.final_fill(60.0), 50u);
}

TEST(EncoderCommand, OutputSizeIsEvenAndAtLeastTwo) {
    EXPECT_EQ(even_output_size(1281), 1280u);
    EXPECT_EQ(even_output_size(720), 720u);
    EXPECT_EQ(even_output_size(1), 2u);
    EXPECT_EQ(even_output_size(0), 2u);
}

TEST(EncoderCommand, BitrateFollowsPixelsAndRateWithinBounds) {
    struct Case {
        uint32_t w, h, fps;
        uint64_t bits;
    };
    const Case cases[] = {
        {1920, 1080, 30, 10'000'000},
        {1920, 1080, 10, 8'000'000},   // counted as 24 fps
        {1920, 1080, 60, 20'000'000},
        {1280, 720, 30, 4'444'444},
        {3840, 2160, 60, 40'000'000},  // capped
        {320, 200, 30, 2'000'000},     // floor
    };
    for (const auto& c : cases) EXPECT_EQ(recording_bitrate(c.w, c.h, c.fps), c.bits) << c.w << "x" << c.h << "@" << c.fps;
}

TEST(EncoderCommand, RecordingCommandIsExactAndAsksFor420) {
    const EncoderChoice x264{"libx264", {"-preset", "veryfast", "-crf", "20"}};
    const std::vector<std::string> expected = {
        "/opt/ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pixel_format", "yuv420p",
        "-video_size", "1920x1080", "-framerate", "30", "-i", "-", "-c:v", "libx264", "-b:v", "10000000",
        "-preset", "veryfast", "-crf", "20", "-g", "30", "-colorspace", "smpte170m", "-color_primaries", "bt709",
        "-color_trc", "iec61966-2-1", "-color_range", "tv", "-r", "30", "-movflags",
        "+frag_keyframe+empty_moov+default_base_moof", "/p/screen.mp4"};
    EXPECT_EQ(recording_command("/opt/ffmpeg", x264, 1920, 1080, 30, "/p/screen.mp4"), expected);
}

TEST(EncoderCommand, AHardwareEncoderGetsItsDeviceBeforeTheInputAndItsUploadAfterItsTuning) {
    const EncoderChoice vaapi{"h264_vaapi", {}, {"-vaapi_device", "/dev/dri/renderD128"}, "format=nv12,hwupload"};
    const std::vector<std::string> expected = {
        "/opt/ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-vaapi_device", "/dev/dri/renderD128", "-f",
        "rawvideo", "-pixel_format", "yuv420p", "-video_size", "1280x720", "-framerate", "30", "-i", "-", "-c:v",
        "h264_vaapi", "-b:v", "4444444", "-vf", "format=nv12,hwupload", "-g", "30", "-colorspace", "smpte170m",
        "-color_primaries", "bt709", "-color_trc", "iec61966-2-1", "-color_range", "tv", "-r", "30", "-movflags",
        "+frag_keyframe+empty_moov+default_base_moof", "/p/screen.mp4"};
    EXPECT_EQ(recording_command("/opt/ffmpeg", vaapi, 1280, 720, 30, "/p/screen.mp4"), expected);
}

// A stand-in ffmpeg that records its arguments and succeeds only for the encoders it is given.
class FakeFfmpeg {
public:
    explicit FakeFfmpeg(const std::string& working_encoders) {
        test::write_file(m_dir / "ffmpeg",
                         "#!/bin/sh\necho \"$*\" >> '" + (m_dir / "calls").string() + "'\n"
                         "for a in \"$@\"; do case \" " + working_encoders + " \" in *\" $a \"*) exit 0;; esac; done\nexit 1\n");
        ::chmod((m_dir / "ffmpeg").c_str(), 0755);
    }
    fs::path program() const { return m_dir / "ffmpeg"; }
    std::string calls() const { return test::read_file(m_dir / "calls"); }

private:
    test::TempDir m_dir;
};

// What the probe runs for each encoder: the device (if any) before the test picture, the
// encoder's own arguments after it.
std::string probe_call(const std::string& encoder, const fs::path& devices) {
    const std::string picture = "-f lavfi -i testsrc2=size=256x144:rate=30 -frames:v 2 ";
    if (encoder == "h264_vaapi")
        return "-hide_banner -loglevel error -y -vaapi_device " + (devices / "dri" / "renderD128").string() + " " +
               picture + "-c:v h264_vaapi -vf format=nv12,hwupload -f null -\n";
    const std::string tuning = encoder == "libx264" ? " -preset veryfast -crf 20" : "";
    return "-hide_banner -loglevel error -y " + picture + "-c:v " + encoder + tuning + " -f null -\n";
}

TEST(EncoderProbe, ProbesOnlyEncodersWhoseDeviceExistsInOrderAndFallsBackToLibx264) {
    struct Case {
        const char* name;
        std::vector<std::string> nodes;  // empty files under the stand-in for /dev
        std::string working;             // the encoders the fake FFmpeg accepts
        std::string chosen;
        std::vector<std::string> probed;  // in order
    };
    const std::string every = "h264_nvenc h264_vaapi libx264";
    const Case cases[] = {
        {"no device: libx264 alone, though every encoder would work", {}, every, "libx264", {"libx264"}},
        {"an NVIDIA card without its control node", {"nvidia0", "nvidia-modeset"}, every, "libx264", {"libx264"}},
        {"a control node without a card", {"nvidiactl", "nvidia-uvm"}, every, "libx264", {"libx264"}},
        {"NVENC before VA-API", {"nvidiactl", "nvidia0", "dri/renderD128"}, every, "h264_nvenc", {"h264_nvenc"}},
        {"VA-API on the first render node after a failed NVENC",
         {"nvidiactl", "nvidia1", "dri/card0", "dri/renderD129", "dri/renderD128"}, "h264_vaapi libx264",
         "h264_vaapi", {"h264_nvenc", "h264_vaapi"}},
        {"nothing works: libx264 all the same", {"dri/renderD128"}, "", "libx264", {"h264_vaapi", "libx264"}},
    };
    for (const Case& c : cases) {
        test::TempDir devices;
        for (const std::string& node : c.nodes) test::write_file(devices / node, "");
        FakeFfmpeg ffmpeg(c.working);
        const EncoderChoice chosen = probe_encoder_candidates(ffmpeg.program(), devices.path());
        EXPECT_EQ(chosen.name, c.chosen) << c.name;
        std::string expected_calls;
        for (const std::string& encoder : c.probed) expected_calls += probe_call(encoder, devices.path());
        EXPECT_EQ(ffmpeg.calls(), expected_calls) << c.name;
        if (c.chosen == "h264_vaapi") {
            EXPECT_EQ(chosen.device_args,
                      (std::vector<std::string>{"-vaapi_device", (devices / "dri" / "renderD128").string()}));
            EXPECT_EQ(chosen.upload_filter, "format=nv12,hwupload");
        }
        if (c.chosen == "libx264") {
            EXPECT_EQ(chosen.tuning_args, (std::vector<std::string>{"-preset", "veryfast", "-crf", "20"})) << c.name;
            EXPECT_TRUE(chosen.device_args.empty() && chosen.upload_filter.empty()) << c.name;
        }
    }
    test::TempDir no_devices;
    EXPECT_EQ(probe_encoder_candidates("/nonexistent/vornel-ffmpeg", no_devices.path()).name, "libx264");
}

YuvFrame frame_of(uint32_t width, uint32_t height, size_t length) {
    YuvFrame frame;
    frame.width = width;
    frame.height = height;
    frame.planes.resize(length);
    for (size_t i = 0; i < length; ++i) frame.planes[i] = static_cast<uint8_t>(i * 7 + 3);
    return frame;
}

// What a writer of the given output size sends for one frame.
std::string written_bytes(uint32_t width, uint32_t height, const YuvFrame& frame, Status* status) {
    test::TempDir dir;
    const fs::path file = dir / "stdin";
    FrameWriter writer(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), width, height);
    *status = writer.write(frame);
    writer.close();
    return test::read_file(file);
}

TEST(FrameWriter, SendsExactlyOneFrame) {
    Status status;
    // A 4×2 picture is 8 luma bytes and 2 + 2 chroma bytes; anything beyond is not sent.
    const YuvFrame longer = frame_of(4, 2, 20);
    EXPECT_EQ(written_bytes(4, 2, longer, &status), std::string(longer.planes.begin(), longer.planes.begin() + 12));
    EXPECT_TRUE(status) << status.error();
}

TEST(FrameWriter, ShortFramesAndAClosedPipeAreErrors) {
    Status status;
    EXPECT_EQ(written_bytes(4, 2, frame_of(4, 2, 11), &status), "");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "编码器错误: 帧数据过短：得到 11 字节，需要 12");

    FrameWriter closed(-1, 4, 2);
    const Status after_close = closed.write(frame_of(4, 2, 12));
    ASSERT_FALSE(after_close);
    EXPECT_EQ(after_close.error(), "编码器错误: ffmpeg stdin 已关闭");

    // A reader that went away: the write fails with the system's text (SIGPIPE blocked, as on
    // the encoder thread).
    sigset_t pipe_signal, old;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    FrameWriter broken(fds[1], 4, 2);
    const Status failed = broken.write(frame_of(4, 2, 12));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "编码器错误: 写入 ffmpeg 失败: Broken pipe (os error 32)");
    broken.close();
    timespec none{0, 0};
    sigtimedwait(&pipe_signal, nullptr, &none);  // consume the pending signal
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace
}  // namespace vornel::recorder
