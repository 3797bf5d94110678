#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <signal.h>
#include <thread>

#include "base/child_process.h"
#include "base/json.h"
#include "base/paths.h"
#include "core/recorder/capture_stream.h"
#include "core/recorder/encoder.h"
#include "support/temp_dir.h"

// The encoder against the real ffmpeg: synthetic pictures made into frames as a capture does, a clock whose "now" the test sets.
namespace vornel::recorder {
namespace {

using namespace std::chrono_literals;

struct Bgra {
    uint8_t b, g, r;
};
constexpr Bgra kRed{0, 0, 255};
constexpr Bgra kBlue{255, 0, 0};
constexpr Bgra kGreen{0, 255, 0};

YuvFrame solid_frame(uint32_t width, uint32_t height, Bgra colour) {
    VideoFrame picture{std::vector<uint8_t>(size_t{width} * height * 4), width, height, width * 4};
    for (size_t i = 0; i < picture.pixels.size(); i += 4) {
        picture.pixels[i] = colour.b;
        picture.pixels[i + 1] = colour.g;
        picture.pixels[i + 2] = colour.r;
        picture.pixels[i + 3] = 255;
    }
    return encoder_frame(picture.view(), {width, height});
}

bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 30000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

// One encoder on a temporary project folder, timed by a clock the test moves by hand.
class EncoderRig {
    // Declared first: the clock below starts at it.
    RecordingClock::Clock::time_point m_base = RecordingClock::Clock::now();

public:
    ~EncoderRig() {
        if (m_encoder) stop.request_stop();
    }

    void start(uint32_t width, uint32_t height, uint32_t fps = 30, const fs::path& ffmpeg = resolve_ffmpeg()) {
        auto started = start_video_encoder(
            ffmpeg, output(), width, height, fps, clock, stop, frames, [this] { ++stopper_calls; },
            [this] { return m_base + std::chrono::nanoseconds(m_now_ns.load()); });
        ASSERT_TRUE(started) << started.error();
        m_encoder.emplace(std::move(started).value());
    }

    void set_time(double active_secs) { m_now_ns = std::llround(active_secs * 1e9); }
    RecordingClock::Clock::time_point now() const { return m_base + std::chrono::nanoseconds(m_now_ns.load()); }

    // The frame as the capture hands it over: stamped with the time it shows.
    YuvFrame captured_at(double secs, YuvFrame frame) const {
        frame.captured_at = m_base + std::chrono::nanoseconds(std::llround(secs * 1e9));
        return frame;
    }

    // Sends a frame captured now, at the given time, and waits until the encoder has written
    // `written_after` frames.
    void frame_at(double secs, const YuvFrame& frame, uint64_t written_after) {
        set_time(secs);
        ASSERT_TRUE(wait_until([&] { return frames->try_send(captured_at(secs, frame)); }));
        ASSERT_TRUE(wait_until([&] { return m_encoder->frames_written() >= written_after; })) << secs;
        EXPECT_EQ(m_encoder->frames_written(), written_after) << secs;
    }

    Result<EncodeOutcome> stop_at(double secs) {
        set_time(secs);
        stop.request_stop();
        return m_encoder->join();
    }

    VideoEncoderHandle& encoder() { return *m_encoder; }
    fs::path output() const { return dir / "screen.mp4"; }

    test::TempDir dir;
    std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>(m_base);
    std::stop_source stop;
    std::shared_ptr<FrameChannel> frames = std::make_shared<FrameChannel>(kFrameChannelCapacity);
    std::atomic<int> stopper_calls{0};

private:
    std::atomic<int64_t> m_now_ns{0};
    std::optional<VideoEncoderHandle> m_encoder;
};

Json probe_stream(const fs::path& file) {
    const auto run = run_to_completion({resolve_ffprobe().string(), "-v", "error", "-select_streams", "v:0",
                                        "-show_entries", "stream=pix_fmt,nb_frames,duration", "-of", "json",
                                        file.string()});
    EXPECT_TRUE(run && run->exit_code == 0) << file;
    const Json doc = Json::parse(run ? run->stdout_text : "", nullptr, false);
    return doc.is_object() && doc.contains("streams") && !doc["streams"].empty() ? doc["streams"][0] : Json::object();
}

// Decoded RGB pixels: the first frame at full size, or every frame averaged down to one pixel.
enum class Decode { FirstFrame, OnePixelPerFrame };
std::string decode_rgb(const fs::path& file, Decode mode) {
    std::vector<std::string> argv = {resolve_ffmpeg().string(), "-v", "error", "-i", file.string()};
    if (mode == Decode::FirstFrame) argv.insert(argv.end(), {"-frames:v", "1"});
    else argv.insert(argv.end(), {"-vf", "scale=1:1", "-fps_mode", "passthrough"});
    argv.insert(argv.end(), {"-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    const auto run = run_to_completion(argv);
    EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->stderr_text : run.error());
    return run ? run->stdout_text : "";
}

// Top-level MP4 boxes in file order.
std::vector<std::string> top_level_boxes(const fs::path& file) {
    const std::string bytes = test::read_file(file);
    std::vector<std::string> boxes;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        const auto byte = [&](size_t i) { return uint64_t{static_cast<uint8_t>(bytes[at + i])}; };
        uint64_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        if (size == 1 && at + 16 <= bytes.size()) {
            size = 0;
            for (size_t i = 8; i < 16; ++i) size = size << 8 | byte(i);
        }
        boxes.push_back(bytes.substr(at + 4, 4));
        if (size < 8) break;
        at += size;
    }
    return boxes;
}

bool is_colour(const std::string& rgb, size_t pixel, Bgra expected) {
    const auto near = [](char got, uint8_t want) { return std::abs(static_cast<uint8_t>(got) - int{want}) <= 12; };
    return near(rgb[pixel * 3], expected.r) && near(rgb[pixel * 3 + 1], expected.g) && near(rgb[pixel * 3 + 2], expected.b);
}

TEST(EncoderProbeReal, ChoosesLibx264OnThisSystem) {
    const EncoderChoice probed = probe_encoder_candidates(resolve_ffmpeg());
    EXPECT_EQ(probed.name, "libx264");
    EXPECT_EQ(probed.tuning_args, (std::vector<std::string>{"-preset", "veryfast", "-crf", "20"}));
    EXPECT_EQ(probe_encoder(resolve_ffmpeg()).name, "libx264");
}

TEST(VideoEncoder, ThirtyFramesASecondBecomeAPlayable420FaststartVideo) {
    EncoderRig rig;
    rig.start(64, 48);
    for (int i = 0; i < 60; ++i) {
        rig.frame_at(i / 30.0, solid_frame(64, 48, i % 2 ? kRed : kBlue), i + 1);
        if (HasFatalFailure()) return;
    }
    const auto outcome = rig.stop_at(2.0);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->path, rig.output());
    EXPECT_EQ(outcome->width, 64u);
    EXPECT_EQ(outcome->height, 48u);
    EXPECT_EQ(outcome->fps, 30u);
    EXPECT_EQ(outcome->frames_encoded, 60u);
    EXPECT_EQ(rig.stopper_calls, 1);

    const Json stream = probe_stream(rig.output());
    EXPECT_EQ(stream.value("nb_frames", ""), "60");
    EXPECT_NEAR(std::stod(stream.value("duration", "0")), 2.0, 0.001);
    EXPECT_EQ(stream.value("pix_fmt", ""), "yuv420p");

    // Faststart: an ordinary MP4 with its index before the media, no fragments left.
    const auto boxes = top_level_boxes(rig.output());
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    EXPECT_LT(moov, mdat);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 0);
    EXPECT_FALSE(fs::exists(rig.dir / "screen.faststart.mp4"));
}

TEST(VideoEncoder, APauseRemovesItsTimeFromTheVideo) {
    EncoderRig rig;
    rig.start(64, 48);
    for (int i = 0; i < 30; ++i) {
        rig.frame_at(i / 30.0, solid_frame(64, 48, kRed), i + 1);
        if (HasFatalFailure()) return;
    }
    rig.set_time(1.0);
    rig.clock->pause(rig.now());
    // Ten seconds pass on the clock while paused, and the encoder's timeouts run meanwhile.
    rig.set_time(11.0);
    std::this_thread::sleep_for(350ms);
    EXPECT_EQ(rig.encoder().frames_written(), 30u);
    rig.clock->resume(rig.now());
    for (int i = 0; i < 30; ++i) {
        rig.frame_at(11.0 + i / 30.0, solid_frame(64, 48, kBlue), 31 + i);
        if (HasFatalFailure()) return;
    }
    const auto outcome = rig.stop_at(12.0);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->frames_encoded, 60u);
    EXPECT_EQ(probe_stream(rig.output()).value("nb_frames", ""), "60");

    const std::string colours = decode_rgb(rig.output(), Decode::OnePixelPerFrame);
    ASSERT_EQ(colours.size(), 60u * 3);
    for (size_t f = 0; f < 60; ++f) EXPECT_TRUE(is_colour(colours, f, f < 30 ? kRed : kBlue)) << "frame " << f;
}

// Frames that reach the encoder long after their capture (a busy machine) show at the time they
// were captured, not when they came; one whose place has passed is dropped and counted, and the
// frames still in the channel at the stop are placed before the video ends.
TEST(VideoEncoder, LateFramesLandAtTheirCaptureTimeOrAreDropped) {
    EncoderRig rig;
    rig.start(64, 48);
    rig.frame_at(0.0, solid_frame(64, 48, kRed), 1);
    // A second later, the blue frame captured at 0.5 s arrives, then one captured before it.
    rig.set_time(1.0);
    ASSERT_TRUE(rig.frames->try_send(rig.captured_at(0.5, solid_frame(64, 48, kBlue))));
    ASSERT_TRUE(rig.frames->try_send(rig.captured_at(0.3, solid_frame(64, 48, kGreen))));
    ASSERT_TRUE(wait_until([&] { return rig.encoder().frames_written() >= 16; }));
    // Still queued when the stop comes: captured at 0.8 s.
    ASSERT_TRUE(rig.frames->try_send(rig.captured_at(0.8, solid_frame(64, 48, kGreen))));
    const auto outcome = rig.stop_at(1.0);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->frames_encoded, 30u);
    EXPECT_EQ(outcome->frames_dropped, 1u);
    EXPECT_EQ(outcome->frames_repeated, 30u - 3u);

    const std::string colours = decode_rgb(rig.output(), Decode::OnePixelPerFrame);
    ASSERT_EQ(colours.size(), 30u * 3);
    for (size_t f = 0; f < 30; ++f) {
        const Bgra expected = f < 15 ? kRed : f < 24 ? kBlue : kGreen;
        EXPECT_TRUE(is_colour(colours, f, expected)) << "frame " << f;
    }
}

TEST(VideoEncoder, AnOddPaddedCaptureKeepsItsPictureThroughFfmpeg) {
    // A 65×49 capture with 12 bytes of row padding becomes a 64×48 video. Everything that must
    // be cut away (the last column, the last row, the padding) is green.
    constexpr uint32_t w = 65, h = 49, stride = w * 4 + 12;
    VideoFrame frame{std::vector<uint8_t>(size_t{stride} * h), w, h, stride};
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < stride / 4; ++x) {
            const Bgra c = (x >= 64 || y >= 48) ? kGreen : x < 32 ? kRed : kBlue;
            uint8_t* p = &frame.pixels[size_t{y} * stride + x * 4];
            p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255;
        }
    }
    EncoderRig rig;
    rig.start(w, h);
    rig.frame_at(0.0, encoder_frame(frame.view(), {64, 48}), 1);
    const auto outcome = rig.stop_at(1.0 / 30);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->width, 64u);
    EXPECT_EQ(outcome->height, 48u);

    const std::string rgb = decode_rgb(rig.output(), Decode::FirstFrame);
    ASSERT_EQ(rgb.size(), 64u * 48 * 3);
    for (uint32_t y = 0; y < 48; y += 3) {
        for (uint32_t x : {0u, 12u, 28u, 36u, 50u, 63u}) {
            EXPECT_TRUE(is_colour(rgb, y * 64 + x, x < 32 ? kRed : kBlue)) << x << "," << y;
        }
    }
}

TEST(VideoEncoder, ClosingTheFrameChannelEndsTheRecording) {
    EncoderRig rig;
    rig.start(64, 48);
    rig.frame_at(0.0, solid_frame(64, 48, kRed), 1);
    rig.set_time(0.5);
    rig.frames->close();
    const auto outcome = rig.encoder().join();
    ASSERT_TRUE(outcome) << outcome.error();
    // The final fill carries the last frame to the end of the active time.
    EXPECT_EQ(outcome->frames_encoded, 15u);
    EXPECT_EQ(rig.stopper_calls, 1);
}

bool is_zombie(pid_t pid) {
    const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close_paren = stat.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < stat.size() && stat[close_paren + 2] == 'Z';
}

TEST(VideoEncoder, AKilledFfmpegFailsTheRecording) {
    enum class After { Stop, AnotherFrame };
    struct Case {
        After after;
        std::string error;
    };
    const Case cases[] = {
        {After::Stop, "编码器错误: ffmpeg 录制异常退出（code -1）"},
        {After::AnotherFrame, "编码器错误: 写入 ffmpeg 失败: Broken pipe (os error 32)"},
    };
    for (const auto& c : cases) {
        EncoderRig rig;
        rig.start(64, 48);
        for (int i = 0; i < 10; ++i) rig.frame_at(i / 30.0, solid_frame(64, 48, kRed), i + 1);
        const pid_t pid = rig.encoder().ffmpeg_pid();
        ASSERT_GT(pid, 0);
        // FFmpeg may not have opened its output yet; whatever it wrote stays.
        const bool had_output = fs::exists(rig.output());
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        ASSERT_TRUE(wait_until([&] { return is_zombie(pid); }));

        Result<EncodeOutcome> outcome = Error{};
        if (c.after == After::Stop) {
            outcome = rig.stop_at(9 / 30.0);
        } else {
            rig.set_time(10 / 30.0);
            ASSERT_TRUE(rig.frames->try_send(rig.captured_at(10 / 30.0, solid_frame(64, 48, kBlue))));
            outcome = rig.encoder().join();  // a write error ends the loop without the stop flag
        }
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), c.error);
        EXPECT_EQ(rig.stopper_calls, 1);
        if (had_output) {
            EXPECT_TRUE(fs::exists(rig.output()));
        }
        EXPECT_FALSE(fs::exists(rig.dir / "screen.faststart.mp4"));
    }
}

TEST(VideoEncoder, AMissingFfmpegIsReportedWithItsPath) {
    EncoderRig rig;
    auto started = start_video_encoder("/nonexistent/vornel-ffmpeg", rig.output(), 64, 48, 30, rig.clock, rig.stop,
                                       rig.frames, [] {});
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("编码器错误: 无法启动 ffmpeg（/nonexistent/vornel-ffmpeg）："))
        << started.error();
    EXPECT_TRUE(started.error().ends_with("。请安装 ffmpeg（Debian/Ubuntu：sudo apt install ffmpeg）")) << started.error();
}

}  // namespace
}  // namespace vornel::recorder
