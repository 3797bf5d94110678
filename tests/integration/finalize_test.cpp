/*
 * Checks what finalisation leaves on disk, reports and logs for a stopped recording. A test makes
 * small clips and raw sound in a temporary folder, packs them into a request whose encoder result
 * is ready made, and runs it synchronously with stderr captured. It then reads back the manifest,
 * the probed video and the log. The folder and the tool settings live as long as one test, so
 * cases looped inside a test inherit what earlier passes left and must reset it. The thumbnail
 * arrives later than everything else, so it is polled for, also before the folder is removed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <sys/stat.h>
#include <thread>

#include "base/child_process.h"
#include "base/log.h"
#include "base/paths.h"
#include "core/projects/project_store.h"
#include "core/recorder/cursor_track.h"
#include "core/recorder/finalize.h"
#include "support/temp_dir.h"

// Finalisation against the real ffmpeg and ffprobe, on media made for each test.
namespace vornel::recorder {
namespace {

using namespace std::chrono_literals;

class FinalizeTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Handed to every finalisation in the test. Tests swap the ffmpeg path or the camera wait
    // here, and a change stays in force for later loop passes until it is set again.
    FinalizeTools tools;

    // Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this helper, so
    // the calling test still goes on and may report further failures. The -y flag lets loops write
    // the same file name again.
    static void ffmpeg(std::vector<std::string> args) {
        args.insert(args.begin(), {resolve_ffmpeg().string(), "-hide_banner", "-loglevel", "error", "-y"});
        const auto run = run_to_completion(args);
        ASSERT_TRUE(run && run->exit_code == 0) << (run ? run->stderr_text : run.error());
    }

    // 2 s (or `frames`) of 160×120 video at 30 fps without sound, as the encoder leaves it.
    EncodeOutcome make_screen(uint64_t frames = 60) {
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30", "-frames:v", std::to_string(frames), "-c:v",
                "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart", (dir / "screen.mp4").string()});
        // The outcome is written by hand to match the command above: 60 frames at 30 fps make a 2
        // s clip. Change the size or rate in both places.
        return EncodeOutcome{dir / "screen.mp4", 160, 120, 30, frames};
    }

    // Writes bare 32-bit float samples. The file has no header, so rate and channel count travel
    // only in the returned AudioTrack. 1.8 s of 48000 Hz stereo is 48000 × 2 × 4 × 1.8 = 691200
    // bytes.
    AudioTrack make_pcm(const std::string& name, uint32_t rate, uint16_t channels, double secs) {
        ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(secs),
                "-ac", std::to_string(channels), "-f", "f32le", (dir / name).string()});
        return AudioTrack{dir / name, rate, channels};
    }

    // One second at 30 fps gives 30 frames, the count the camera test expects again after
    // transcoding.
    void make_webm() {
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30", "-t", "1", "-c:v", "libvpx", "-b:v", "500k",
                (dir / "camera.webm").string()});
    }

    // Without a cursor argument the request says that no sampler ran, which differs from an empty
    // list of samples. The encoder result is captured by value, so joining returns it at once and
    // no thread is involved.
    FinalizeRequest request(Result<EncodeOutcome> encoded, std::vector<AudioTrack> tracks = {},
                            std::optional<std::vector<CursorSample>> cursor = std::nullopt) {
        FinalizeRequest r;
        r.join_encoder = [encoded] { return encoded; };
        r.audio_tracks = std::move(tracks);
        r.cursor = std::move(cursor);
        r.capture = CaptureReady{CaptureRect{0, 0, 160, 120}, 1.0, 160, 120};
        // A value other than zero, so that the manifest check can tell a count that was carried
        // over from a default.
        r.dropped_frames = std::make_shared<std::atomic<uint64_t>>(3);
        r.project_id = "2025-03-07-4fa9c2";
        r.project_dir = dir.path();
        return r;
    }

    // Runs finalisation; what on_done was told, and what was logged meanwhile.
    struct Finished {
        // A count rather than a flag, so that a second call is caught as well as a missing one.
        int done_calls = 0;
        std::optional<std::string> failure;
        std::string log;
    };
    Finished finalize(FinalizeRequest r) {
        Finished out;
        // The callback refers to the local result, so it must have run by the time
        // finalize_recording returns. The count checked below confirms that it did, exactly once.
        r.on_done = [&](std::optional<std::string> failure) {
            ++out.done_calls;
            out.failure = std::move(failure);
        };
        // The logger is process-wide. It is turned to stderr for the capture and set back to
        // stdout afterwards, so that later output does not depend on this run.
        log::configure(log::Filter{}, false, log::Stream::Stderr);
        testing::internal::CaptureStderr();
        finalize_recording(std::move(r), tools);
        out.log = testing::internal::GetCapturedStderr();
        log::configure(log::Filter{}, true, log::Stream::Stdout);
        EXPECT_EQ(out.done_calls, 1);
        return out;
    }

    // The poster picture comes from a detached thread, a moment after finalisation returns.
    bool wait_for_thumbnail() {
        // Existence alone is not enough, since the file may still be half written; ffprobe must
        // also read it without error. The pauses add up to 300 × 50 ms = 15 s before it gives up,
        // plus the time the probes take.
        const fs::path thumbnail = dir / "thumbnail.jpg";
        for (int i = 0; i < 300; ++i) {
            const auto probe = run_to_completion({resolve_ffprobe().string(), "-v", "error", thumbnail.string()});
            if (fs::exists(thumbnail) && probe && probe->exit_code == 0) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Lets a thumbnail still being made land before the folder goes.
    void TearDown() override {
        // A regular manifest file means that finalisation got far enough to start a thumbnail.
        // Asking only whether the path exists would also match the directory one test puts there,
        // and would then wait the full time for a picture that never comes.
        if (fs::is_regular_file(dir / "project.json")) wait_for_thumbnail();
    }

    // ASSERT cannot be used in a function that returns a value, so an unreadable manifest is
    // recorded as a failure and a default one is returned for the caller's checks.
    ProjectManifest manifest() {
        const auto m = read_manifest(dir / "project.json");
        EXPECT_TRUE(m) << (m ? "" : m.error());
        return m ? *m : ProjectManifest{};
    }

    // A stand-in ffmpeg that spoils only the audio mix and passes everything else to the real one.
    fs::path spoiling_ffmpeg(const std::string& mix_step) {
        // The script puts spaces round the joined arguments so that -filter_complex matches only
        // as a whole argument. A match falls through to mix_step, which still sees the arguments
        // in "$@"; any other command is replaced by the real ffmpeg through exec.
        const fs::path script = dir / "fake-bin" / "ffmpeg";
        test::write_file(script, "#!/bin/sh\ncase \" $* \" in *\" -filter_complex \"*) ;; *) exec '" +
                                     resolve_ffmpeg().string() + "' \"$@\";; esac\n" + mix_step + "\n");
        ::chmod(script.c_str(), 0755);
        return script;
    }
};

// Covers the full path with everything but a camera: sound mixed into the video, cursor track,
// manifest and thumbnail.
TEST_F(FinalizeTest, TwoTracksAreMixedAndTheProjectIsWrittenWhole) {
    const EncodeOutcome screen = make_screen();
    // One track is shorter than the 2.0 s video and the other longer, with different rates and
    // channel counts. The mix must fill up the first and cut the second to end with the picture.
    const AudioTrack system = make_pcm("system.pcm", 48000, 2, 1.8);
    const AudioTrack mic = make_pcm("mic.pcm", 44100, 1, 2.5);
    const std::vector<CursorSample> samples = {{0.1, 0.25, 0.5, CursorKind::Move}, {1.25, 0.5, 0.3125, CursorKind::Down}};

    const Finished done = finalize(request(screen, {system, mic}, samples));
    EXPECT_EQ(done.failure, std::nullopt);

    const auto mixed = probe_video(dir / "screen.mp4");
    ASSERT_TRUE(mixed) << mixed.error();
    EXPECT_EQ(mixed->video_frames, 60u);
    EXPECT_NEAR(mixed->video_duration, 2.0, 0.001);
    ASSERT_TRUE(mixed->has_audio);
    ASSERT_TRUE(mixed->audio_duration_valid);
    EXPECT_NEAR(mixed->audio_duration, mixed->video_duration, 0.05);
    // Raw sound may go only once the mixed video has replaced the silent one; the refused-mix test
    // covers the opposite case.
    EXPECT_FALSE(fs::exists(system.path));
    EXPECT_FALSE(fs::exists(mic.path));
    EXPECT_FALSE(fs::exists(dir / "screen.audiomux.mp4"));

    const auto cursor = parse_cursor_track(test::read_file(dir / "cursor.json"));
    ASSERT_TRUE(cursor) << cursor.error();
    EXPECT_EQ(cursor->samples.size(), 2u);
    EXPECT_EQ(cursor->capture_rect.width, 160);

    const std::string text = test::read_file(dir / "project.json");
    const ProjectManifest m = manifest();
    // Writing the parsed manifest again must give the same bytes, which also catches changes in
    // key order, spacing or number format that field checks would miss.
    EXPECT_EQ(serialize_manifest(m), text) << "the file is in the manifest's exact format";
    EXPECT_NE(text.find("\"durationSecs\": 2.0,"), std::string::npos) << text;
    EXPECT_EQ(m.schema_version, 1u);
    EXPECT_EQ(m.id, "2025-03-07-4fa9c2");
    EXPECT_TRUE(std::regex_match(m.title, std::regex("录制 \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}"))) << m.title;
    // The fraction is absent or has 3, 6 or 9 digits, and the zone is a numeric offset such as
    // +08:00, never Z.
    EXPECT_TRUE(std::regex_match(m.created_at,
                                 std::regex("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.(\\d{3}|\\d{6}|\\d{9}))?[+-]\\d{2}:\\d{2}")))
        << m.created_at;
    // The title's prefix is 7 bytes in UTF-8: two characters of 3 bytes and a space. From
    // 2025-03-07T14:05:09+08:00 the two substr calls take "2025-03-07" and "14:05", so both fields
    // must come from the same local time.
    EXPECT_EQ(m.title.substr(std::string("录制 ").size()), m.created_at.substr(0, 10) + " " + m.created_at.substr(11, 5));
    const CaptureInfo expected{30, 160, 120, 2.0, 60, 3, true, true, false};
    EXPECT_EQ(m.capture.fps, expected.fps);
    EXPECT_EQ(m.capture.width, expected.width);
    EXPECT_EQ(m.capture.height, expected.height);
    EXPECT_EQ(m.capture.duration_secs, expected.duration_secs);
    EXPECT_EQ(m.capture.frames_encoded, expected.frames_encoded);
    EXPECT_EQ(m.capture.frames_dropped, expected.frames_dropped);
    EXPECT_TRUE(m.capture.has_cursor_track);
    EXPECT_TRUE(m.capture.has_audio);
    EXPECT_FALSE(m.capture.has_camera);
    EXPECT_FALSE(fs::exists(dir / "project.json.tmp"));

    ASSERT_TRUE(wait_for_thumbnail());
    // FF D8 is the marker that opens a JPEG file.
    EXPECT_TRUE(test::read_file(dir / "thumbnail.jpg").starts_with("\xFF\xD8"));
}

// Stopped as soon as it started, as a quit at the end of the bar's count stops it.
TEST_F(FinalizeTest, ARecordingOfAFewFramesStillGetsAThumbnail) {
    // At 30 fps these clips last about 0.07 s and 0.17 s, so a poster frame taken any later than
    // that would not exist.
    for (const uint64_t frames : {2u, 5u}) {
        SCOPED_TRACE(frames);
        // Otherwise the second pass could succeed on the picture left by the first.
        fs::remove(dir / "thumbnail.jpg");
        EXPECT_EQ(finalize(request(make_screen(frames))).failure, std::nullopt);
        EXPECT_TRUE(wait_for_thumbnail());
    }
}

TEST_F(FinalizeTest, ARefusedMixKeepsTheRawSoundAndTheSilentVideo) {
    struct Case {
        std::string name;
        std::string mix_step;
        std::string warning;
    };
    // The first step fails outright, and its stderr text must reach the warning. The second mixes
    // properly, then uses the empty for loop to leave the last argument, the output path, in $out
    // and cuts that file from 2 s to 1 s. It exits with success, so only the timeline check can
    // refuse it.
    const Case cases[] = {
        {"ffmpeg fails", "echo 'mix exploded' >&2; exit 1",
         "音轨混流失败: 编码器错误: 音轨混流失败，保留原始视频和 PCM：mix exploded\n"},
        // A mix that comes out one second short changes the timeline.
        {"timeline changed",
         "'" + resolve_ffmpeg().string() + "' \"$@\" || exit 1; for out; do :; done; '" + resolve_ffmpeg().string() +
             "' -v error -y -i \"$out\" -t 1 -c copy \"$out.cut.mp4\" && mv \"$out.cut.mp4\" \"$out\"",
         "音轨混流失败: 编码器错误: 混流结果改变了视频时间轴，保留原始文件\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EncodeOutcome screen = make_screen();
        const std::string original = test::read_file(screen.path);
        const AudioTrack system = make_pcm("system.pcm", 48000, 2, 1.5);
        const std::string pcm = test::read_file(system.path);
        // Only finalisation uses this script. The clips are made with the real ffmpeg, so the next
        // pass can build its media while the script is still set.
        tools.ffmpeg = spoiling_ffmpeg(c.mix_step);

        const Finished done = finalize(request(screen, {system}));
        // A refused mix is a warning, not a failed recording: the silent video still gets its
        // manifest.
        EXPECT_EQ(done.failure, std::nullopt);
        EXPECT_NE(done.log.find(c.warning), std::string::npos) << done.log;
        // Compared inside EXPECT_TRUE so that a mismatch does not print the binary contents.
        EXPECT_TRUE(test::read_file(system.path) == pcm) << "the PCM file is kept as it was";
        EXPECT_TRUE(test::read_file(screen.path) == original) << "screen.mp4 is kept as it was";
        EXPECT_FALSE(fs::exists(dir / "screen.audiomux.mp4"));
        EXPECT_FALSE(manifest().capture.has_audio);
        EXPECT_FALSE(manifest().capture.has_cursor_track) << "no sampler ran";
    }
}

// The limit is strict: 1024 bytes counts as no sound, stays on disk and leaves the video silent,
// while 1025 is mixed and removed.
TEST_F(FinalizeTest, OnlyTracksLargerThan1024BytesAreMixed) {
    for (const size_t bytes : {size_t{1024}, size_t{1025}}) {
        SCOPED_TRACE(bytes);
        const EncodeOutcome screen = make_screen();
        test::write_file(dir / "system.pcm", std::string(bytes, '\0'));
        const Finished done = finalize(request(screen, {AudioTrack{dir / "system.pcm", 48000, 2}}));
        EXPECT_EQ(done.failure, std::nullopt);
        const bool mixed = bytes > 1024;
        EXPECT_EQ(manifest().capture.has_audio, mixed);
        EXPECT_EQ(fs::exists(dir / "system.pcm"), !mixed);
        const auto probe = probe_video(screen.path);
        ASSERT_TRUE(probe) << probe.error();
        EXPECT_EQ(probe->has_audio, mixed);
        if (mixed) {
            // A stereo float sample takes 8 bytes, so 1025 bytes hold 128 whole ones, under 3 ms
            // at 48000 Hz. The track in the result still runs 2 s, so the rest is filled up to the
            // video's length.
            EXPECT_NEAR(probe->audio_duration, 2.0, 0.05);
        }
    }
}

TEST_F(FinalizeTest, TheCameraClipIsTranscodedOnlyWhenItLandedWhole) {
    enum class Clip { Recorded, Junk, Tiny, None };
    struct Case {
        std::string name;
        Clip clip;
        // Text of camera.pending; nullopt means no such file, which counts as a clip that landed
        // whole.
        std::optional<std::string> marker;
        bool has_camera;
        bool webm_stays;
        std::string warning;
    };
    const Case cases[] = {
        {"complete", Clip::Recorded, std::nullopt, true, true, ""},
        {"still writing", Clip::Recorded, "writing", false, true, "摄像头数据未能完整落盘，保留原始 WebM，不转码不完整片段"},
        {"page reported failure", Clip::Recorded, "failed", false, true, "摄像头数据未能完整落盘，保留原始 WebM，不转码不完整片段"},
        {"undecodable", Clip::Junk, std::nullopt, false, true, "摄像头轨转码失败，保留 webm 原始数据"},
        {"too small", Clip::Tiny, std::nullopt, false, false, ""},
        {"none", Clip::None, std::nullopt, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EncodeOutcome screen = make_screen();
        // Files from the pass before would otherwise pass for this one's results, above all an old
        // manifest or camera.mp4.
        for (const auto& name : {"camera.webm", "camera.pending", "camera.mp4", "project.json", "thumbnail.jpg"}) fs::remove(dir / name);
        if (c.clip == Clip::Recorded) make_webm();
        // At 4000 bytes the junk is large enough to reach the transcoder and fail there with a
        // warning. The 500-byte clip below is dropped without one, and its WebM is deleted.
        if (c.clip == Clip::Junk) test::write_file(dir / "camera.webm", std::string(4000, 'j'));
        if (c.clip == Clip::Tiny) test::write_file(dir / "camera.webm", std::string(500, 't'));
        if (c.marker) test::write_file(dir / "camera.pending", *c.marker);
        const std::string webm = test::read_file(dir / "camera.webm");
        // "failed" must end the wait at once; "writing" waits out the bound, kept short here.
        tools.camera_wait = c.marker == "writing" ? 300ms : 15000ms;

        const Finished done = finalize(request(screen));
        EXPECT_EQ(done.failure, std::nullopt);
        EXPECT_EQ(manifest().capture.has_camera, c.has_camera);
        EXPECT_EQ(fs::exists(dir / "camera.mp4"), c.has_camera);
        EXPECT_FALSE(fs::exists(dir / "camera.tmp.mp4"));
        EXPECT_EQ(fs::exists(dir / "camera.webm"), c.webm_stays);
        if (c.webm_stays) {
            EXPECT_TRUE(test::read_file(dir / "camera.webm") == webm) << "camera.webm is kept as it was";
        }
        if (!c.warning.empty()) {
            EXPECT_NE(done.log.find(c.warning), std::string::npos) << done.log;
        }
        if (c.has_camera) {
            const auto camera = probe_video(dir / "camera.mp4");
            ASSERT_TRUE(camera) << camera.error();
            EXPECT_EQ(camera->video_frames, 30u);
            EXPECT_NE(done.log.find("摄像头轨已归一化: " + (dir / "camera.mp4").string()), std::string::npos) << done.log;
        }
    }
}

TEST_F(FinalizeTest, AFailedEncoderFailsTheRecordingAndTouchesNothing) {
    const AudioTrack system = make_pcm("system.pcm", 48000, 2, 1.0);
    struct Case {
        std::function<Result<EncodeOutcome>()> join;
        std::string failure;
    };
    // An encoder can fail by returning an error, whose text is passed on, or by throwing, where a
    // fixed message replaces the exception's own text.
    const Case cases[] = {
        {[] { return Result<EncodeOutcome>(recorder_error(ErrorKind::Encoder, "ffmpeg 录制异常退出（code 1）")); },
         "编码器错误: ffmpeg 录制异常退出（code 1）"},
        {[]() -> Result<EncodeOutcome> { throw std::runtime_error("fault"); }, "编码器错误: 编码线程异常终止"},
    };
    for (const auto& c : cases) {
        // The Error only fills the parameter, as join_encoder is replaced on the next line. The
        // cursor list is empty rather than absent, so a missing cursor.json shows that
        // finalisation stopped before writing it.
        FinalizeRequest r = request(Error{}, {system}, std::vector<CursorSample>{});
        r.join_encoder = c.join;
        const Finished done = finalize(std::move(r));
        EXPECT_EQ(done.failure, c.failure);
        EXPECT_NE(done.log.find(" ERROR vornel::core::recorder: 录制收尾失败: " + c.failure + "\n"), std::string::npos)
            << done.log;
        EXPECT_FALSE(fs::exists(dir / "project.json"));
        EXPECT_FALSE(fs::exists(dir / "cursor.json"));
        EXPECT_TRUE(fs::exists(system.path));
    }
}

TEST_F(FinalizeTest, AManifestThatCannotBeWrittenFailsTheRecordingAndKeepsItsVideo) {
    const EncodeOutcome screen = make_screen();
    // A directory with something in it can be neither opened for writing nor replaced by renaming
    // a file over it, so the manifest write fails whatever the user's permissions.
    fs::create_directories(dir / "project.json" / "occupied");
    const Finished done = finalize(request(screen));
    ASSERT_TRUE(done.failure);
    EXPECT_TRUE(done.failure->starts_with("IO 错误: 写项目清单失败: ")) << *done.failure;
    EXPECT_NE(done.log.find(" ERROR vornel::core::recorder: 写项目清单失败: "), std::string::npos) << done.log;
    EXPECT_TRUE(fs::exists(screen.path));
    EXPECT_FALSE(fs::exists(dir / "thumbnail.jpg"));
}

TEST_F(FinalizeTest, ProbeReadsTheTimelineOrRefusesWithThePath) {
    const EncodeOutcome screen = make_screen();
    const auto probed = probe_video(screen.path);
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_EQ(probed->video_frames, 60u);
    EXPECT_NEAR(probed->video_duration, 2.0, 0.001);
    EXPECT_FALSE(probed->has_audio);

    test::write_file(dir / "notes.mp4", "not a video");
    const auto refused = probe_video(dir / "notes.mp4");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "编码器错误: 无法确认完整视频时间轴，保留原文件：" + (dir / "notes.mp4").string());

    // A tool that cannot be started is reported as an IO error, apart from the encoder error for a
    // file that was probed but has no usable timeline.
    const auto missing_tool = probe_video(screen.path, "/nonexistent/vornel-ffprobe");
    ASSERT_FALSE(missing_tool);
    EXPECT_TRUE(missing_tool.error().starts_with("IO 错误: ")) << missing_tool.error();
}

}  // namespace
}  // namespace vornel::recorder
