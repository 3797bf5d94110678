/*
 * Checks the steps of an export that can be tested without running an encoder, from the words a
 * page sends to the bytes written into a pipe. The free functions are compared with whole expected
 * results: bit rates, ffmpeg argument lists, temporary names. The destination tests build a small
 * projects root on disk and try paths against it. The choose tests put an ExportState behind
 * scripted dialogs: choose_path keeps a destination and begin takes it, so begin must follow a
 * choice for the same project and format. The last tests drive BufferedPipeWriter over a real
 * pipe.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <set>
#include <thread>

#include "base/file_io.h"
#include "core/export/buffered_pipe_writer.h"
#include "core/export/export_destination.h"
#include "core/export/export_encoder.h"
#include "core/export/export_session.h"
#include "core/projects/project_store.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

// The pieces of an export that need no encoder: names, checks, command lines, the buffered
// pipe, and the destination question.
namespace vornel {
namespace {

using test::read_file;
using test::write_file;

// Refusal texts that several tests below compare word for word, so a new wording in the checks has
// to be made here too.
const std::string kOverwritesRecording = "导出文件不能覆盖原始录制，请选择其他文件名或文件夹";
const std::string kInvalidFolder = "请选择有效的导出文件夹";

// A format name has to match byte for byte: capitals, a leading dot, a trailing space or a newline
// give nullopt and not the nearest format.
TEST(ExportFormat, OnlyTheThreeExactNamesAreFormats) {
    EXPECT_EQ(parse_export_format("mp4"), OutputFormat::Mp4);
    EXPECT_EQ(parse_export_format("webm"), OutputFormat::Webm);
    EXPECT_EQ(parse_export_format("gif"), OutputFormat::Gif);
    for (const char* other : {"MP4", "mov", "", "gif ", ".mp4", "mp4\n"})
        EXPECT_EQ(parse_export_format(other), std::nullopt) << other;
    EXPECT_EQ(export_filter_name(OutputFormat::Mp4), "MP4 文件");
    EXPECT_EQ(export_filter_name(OutputFormat::Webm), "WEBM 文件");
    EXPECT_EQ(export_filter_name(OutputFormat::Gif), "GIF 文件");
}

// The base is 10,000,000 bits for 1920x1080 at 30 frames, scaled by pixels and by rate: 1280x720
// has 921,600 of 2,073,600 pixels, so 4,444,444 with the fraction dropped. The rate counts as at
// least 24 and at most 60, so 10 gives the 8,000,000 of 24, and 120 gives 20,000,000. The result
// then stays between 2,000,000 and 40,000,000: 7680x4320 at 60 would come to 320,000,000 and is
// cut, and an empty size gets the lowest rate instead of zero.
TEST(ExportBitrate, ScalesWithPixelsAndTheClampedRate) {
    struct Case {
        uint32_t width, height, fps;
        uint64_t bits;
    };
    const Case cases[] = {
        {1280, 720, 30, 4'444'444},   {1920, 1080, 30, 10'000'000}, {2560, 1440, 30, 17'777'777},
        {1920, 1080, 24, 8'000'000},  {1920, 1080, 10, 8'000'000},  {1920, 1080, 120, 20'000'000},
        {320, 240, 30, 2'000'000},    {0, 0, 0, 2'000'000},         {7680, 4320, 60, 40'000'000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(export_bitrate(c.width, c.height, c.fps), c.bits) << c.width << "x" << c.height << "@" << c.fps;
}

// The lists are compared whole because ffmpeg reads its options by position: those before -i
// describe the frames coming in, those after it belong to the next output named. An option in the
// wrong place can apply to something else without an error.
TEST(ExportCommand, EachFormatGetsItsEncoderArgumentsInOrder) {
    using Args = std::vector<std::string>;
    // The extra arguments show up after the bit rate in the MP4 list alone. WebM and GIF bring
    // their own encoders, so this choice leaves no trace there.
    const recorder::EncoderChoice h264{"libx264", {"-preset", "veryfast", "-crf", "20"}};
    const Args head = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-nostats", "-progress", "pipe:1",
                       "-f", "image2pipe", "-vcodec", "png", "-framerate", "30", "-i", "-"};
    const auto with_head = [&](Args tail) {
        Args all = head;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // The MP4 flags write the file in fragments behind an empty index, so ffmpeg need not seek
    // back in its output to finish it.
    EXPECT_EQ(export_encoder_command("ffmpeg", h264, png_frame_input(), {OutputFormat::Mp4, 1920, 1080, 30}, "/dev/fd/3"),
              with_head({"-c:v", "libx264", "-b:v", "10000000", "-preset", "veryfast", "-crf", "20", "-r", "30",
                         "-pix_fmt", "yuv420p", "-movflags", "+frag_keyframe+empty_moov+default_base_moof",
                         "-f", "mp4", "/dev/fd/3"}));
    EXPECT_EQ(export_encoder_command("ffmpeg", h264, png_frame_input(), {OutputFormat::Webm, 1280, 720, 30}, "/dev/fd/3"),
              with_head({"-c:v", "libvpx-vp9", "-b:v", "4444444", "-deadline", "realtime", "-cpu-used", "5", "-row-mt",
                         "1", "-pix_fmt", "yuv420p", "-f", "webm", "/dev/fd/3"}));
    // The GIF is fitted into a box of 960 by 960 and not enlarged, so 1280x720 becomes 960x540.
    // Its colours come from a palette made out of the same frames, which is why the stream is
    // split: one copy feeds palettegen, the other is painted with the result. -loop 0 makes the
    // GIF repeat without end.
    EXPECT_EQ(export_encoder_command("ffmpeg", h264, png_frame_input(), {OutputFormat::Gif, 1280, 720, 30}, "/dev/fd/3"),
              // Every frame taken in is counted on an output of its own, as the GIF keeps fewer.
              with_head({"-map", "0:v", "-f", "null", "/dev/null", "-map", "0:v", "-vf",
                         "fps=15,scale='min(960,iw)':'min(960,ih)':force_original_aspect_ratio=decrease:flags=lanczos,"
                         "split[s0][s1];[s0]palettegen=stats_mode=diff[p];"
                         "[s1][p]paletteuse=dither=bayer:bayer_scale=3",
                         "-loop", "0", "-f", "gif", "/dev/fd/3"}));

    // Another frame format changes only what stands before "-framerate".
    const FrameInput jpeg{{"-f", "image2pipe", "-c:v", "mjpeg"}};
    // The eight arguments from ffmpeg to pipe:1 are the shared start, so positions 8 to 15 hold
    // the input part: four arguments from the FrameInput, then the rate, and -i with the dash for
    // standard input.
    const Args other = export_encoder_command("ffmpeg", h264, jpeg, {OutputFormat::Gif, 1280, 720, 24}, "/o/t.gif");
    EXPECT_EQ(Args(other.begin() + 8, other.begin() + 16),
              (Args{"-f", "image2pipe", "-c:v", "mjpeg", "-framerate", "24", "-i", "-"}));
}

// The device is named before the input, and the upload filter takes the place of -pix_fmt: frames
// are turned into nv12 and moved to the device, where h264_vaapi reads them. This choice has no
// extra encoder arguments, so -r follows the bit rate directly.
TEST(ExportCommand, AHardwareEncoderGetsItsDeviceAndTakesItsFramesThroughItsUpload) {
    using Args = std::vector<std::string>;
    const recorder::EncoderChoice vaapi{"h264_vaapi", {}, {"-vaapi_device", "/dev/dri/renderD128"},
                                        "format=nv12,hwupload"};
    EXPECT_EQ(export_encoder_command("ffmpeg", vaapi, png_frame_input(), {OutputFormat::Mp4, 1280, 720, 30}, "/o/t.mp4"),
              (Args{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-nostats", "-progress", "pipe:1",
                    "-vaapi_device", "/dev/dri/renderD128", "-f",
                    "image2pipe", "-vcodec", "png", "-framerate", "30", "-i", "-", "-c:v", "h264_vaapi", "-b:v",
                    "4444444", "-r", "30", "-vf", "format=nv12,hwupload", "-movflags",
                    "+frag_keyframe+empty_moov+default_base_moof", "-f", "mp4", "/o/t.mp4"}));
}

TEST(ExportCommand, TheMuxAddsSoundOnlyWhenThereIsASource) {
    using Args = std::vector<std::string>;
    const Args head = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", "/o/t.mp4"};
    const auto with_head = [&](Args tail) {
        Args all = head;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // The question mark in 1:a:0? makes the sound stream optional, so a recording without one can
    // still be muxed. apad adds silence after the sound and -shortest stops at the end of the
    // video. With apad alone the output would not end, and with -shortest alone a short sound
    // would cut the picture.
    EXPECT_EQ(export_mux_command("ffmpeg", OutputFormat::Mp4, "/o/t.mp4", fs::path("/p/screen.mp4"), {}, "/o/r.mp4"),
              with_head({"-i", "/p/screen.mp4", "-map", "0:v:0", "-map", "1:a:0?", "-c:v", "copy", "-af", "apad", "-c:a",
                         "aac", "-b:a", "192k", "-shortest", "-movflags", "+faststart", "-f", "mp4", "/o/r.mp4"}));
    // Without a source there is no second input, so the -map pair and the sound options go with
    // it. The video is copied and not encoded again in either case.
    EXPECT_EQ(export_mux_command("ffmpeg", OutputFormat::Mp4, "/o/t.mp4", std::nullopt, {}, "/o/r.mp4"),
              with_head({"-c:v", "copy", "-shortest", "-movflags", "+faststart", "-f", "mp4", "/o/r.mp4"}));
    // WebM takes Opus at 128k where MP4 takes AAC at 192k, and it has no -movflags, as those
    // belong to the MP4 muxer.
    const Args webm_head = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", "/o/t.webm"};
    Args webm = webm_head;
    webm.insert(webm.end(), {"-i", "/p/screen.mp4", "-map", "0:v:0", "-map", "1:a:0?", "-c:v", "copy", "-af",
                             "apad", "-c:a", "libopus", "-b:a", "128k", "-shortest", "-f", "webm", "/o/r.webm"});
    EXPECT_EQ(export_mux_command("ffmpeg", OutputFormat::Webm, "/o/t.webm", fs::path("/p/screen.mp4"), {}, "/o/r.webm"), webm);
    webm = webm_head;
    webm.insert(webm.end(), {"-c:v", "copy", "-shortest", "-f", "webm", "/o/r.webm"});
    EXPECT_EQ(export_mux_command("ffmpeg", OutputFormat::Webm, "/o/t.webm", std::nullopt, {}, "/o/r.webm"), webm);
}

TEST(ExportCommand, KeptSpansCutTheSoundWithFadesAtEachJoinOnly) {
    // One span needs no split, no concat and no fade: nothing is joined, and its two outer ends
    // stay as recorded.
    EXPECT_EQ(kept_sound_filter({{2.0, 9.5}}), "atrim=start=2.000000:end=9.500000,asetpts=PTS-STARTPTS,apad");
    // Each piece is cut, moved back to time zero and faded only where it meets another. A fade
    // lasts 5 ms, so the first piece, 3 s long, starts fading out at 2.995. The middle piece lasts
    // 4 ms, too short for two such fades, so each gets half: in for 0.002 and out from 0.002. The
    // last piece fades in but not out.
    EXPECT_EQ(kept_sound_filter({{2.0, 5.0}, {6.0, 6.004}, {7.25, 10.0}}),
              "asplit=3[in0][in1][in2];"
              "[in0]atrim=start=2.000000:end=5.000000,asetpts=PTS-STARTPTS,afade=t=out:st=2.995000:d=0.005000[kept0];"
              "[in1]atrim=start=6.000000:end=6.004000,asetpts=PTS-STARTPTS,afade=t=in:d=0.002000,"
              "afade=t=out:st=0.002000:d=0.002000[kept1];"
              "[in2]atrim=start=7.250000:end=10.000000,asetpts=PTS-STARTPTS,afade=t=in:d=0.005000[kept2];"
              "[kept0][kept1][kept2]concat=n=3:v=0:a=1,apad");
    // The mux command has to carry the filter as a single argument, commas included, so it is
    // searched for whole.
    const auto argv = export_mux_command("ffmpeg", OutputFormat::Mp4, "/o/t.mp4", fs::path("/p/screen.mp4"),
                                         {{1.0, 2.0}}, "/o/r.mp4");
    EXPECT_NE(std::find(argv.begin(), argv.end(), "atrim=start=1.000000:end=2.000000,asetpts=PTS-STARTPTS,apad"), argv.end());
}

TEST(ExportCommand, KeptSpansAreCheckedAgainstTheRecording) {
    // An end may pass the recorded length a little: with 2.0 s recorded, 2.4 is accepted and 2.6
    // refused. The number in the message counts from 1. Values that are not finite have a text of
    // their own, since each comparison of NaN with a limit is false and a range check alone could
    // let it by.
    EXPECT_TRUE(check_kept_spans({{0.0, 1.0}, {1.0, 2.4}}, 2.0));
    EXPECT_EQ(check_kept_spans({{0.0, 1.0}, {1.5, 2.6}}, 2.0).error(), "第 2 个保留片段超出录制时长");
    EXPECT_EQ(check_kept_spans({{std::nan(""), 1.0}}, 2.0).error(), "第 1 个保留片段不是有限的数");
    EXPECT_EQ(check_kept_spans({{0.0, HUGE_VAL}}, 2.0).error(), "第 1 个保留片段不是有限的数");
}

TEST(ExportCommand, TheLastFrameCountOfTheProgressIsTaken) {
    EXPECT_EQ(last_progress_frame("frame=1\nfps=0.0\nprogress=continue\nframe=30\ndup_frames=0\nprogress=end\n"), 30u);
    // The name has to begin its line: drop_frame=7 ends in the same letters and still leaves 12 as
    // the answer.
    EXPECT_EQ(last_progress_frame("frame=12\ndrop_frame=7\n"), 12u);
    EXPECT_EQ(last_progress_frame("frame=  4 fps=0.0\n"), std::nullopt) << "a stats line is not the progress";
    EXPECT_EQ(last_progress_frame(""), std::nullopt);
    // A count that is missing gives nullopt and not zero, so it cannot be mistaken for a report of
    // no frames.
    EXPECT_EQ(last_progress_frame("frame="), std::nullopt);
}

TEST(ExportNames, TemporaryNamesAreHiddenUniqueAndKeepTheExtension) {
    const std::regex pattern(R"(\.vornel-[0-9a-f]{16}\.tmp\.webm)");
    std::set<fs::path> seen;
    for (int i = 0; i < 100; ++i) {
        // The temporary file lies in the destination's own folder, where a rename to another name
        // stays on one file system. Its name has nothing of the word demo, and its ending comes
        // from the format, which is why .WEBM turns into .webm.
        const fs::path temporary = export_temporary_path("/home/u/导出/demo.WEBM", OutputFormat::Webm);
        EXPECT_EQ(temporary.parent_path(), "/home/u/导出");
        EXPECT_TRUE(std::regex_match(temporary.filename().string(), pattern)) << temporary;
        seen.insert(temporary);
    }
    // A set drops repeats, so 100 entries mean that no two of the names were alike.
    EXPECT_EQ(seen.size(), 100u);
    // The second name is the first with .ready put before the ending, so both keep the same 16
    // digits and the leading dot.
    EXPECT_EQ(export_ready_path("/o/.vornel-0123456789abcdef.tmp.mp4", OutputFormat::Mp4),
              "/o/.vornel-0123456789abcdef.tmp.ready.mp4");
}

// ---- the destination -------------------------------------------------------------------------

// A projects root with two recordings, and a folder of the user's outside it.
class ExportDestinationTest : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, so tmp has to stand before the
    // two paths built from it.
    test::TempDir tmp;
    fs::path root = tmp / "projects";
    fs::path outside = tmp / "outside";

    void SetUp() override {
        fs::create_directories(outside);
        make_project("p1");
        make_project("p2");
    }

    fs::path make_project(const std::string& id, const std::string& title = "演示") {
        const fs::path dir = root / id;
        fs::create_directories(dir);
        ProjectManifest m;
        m.id = id;
        m.title = title;
        m.created_at = "2025-03-07T14:05:00+08:00";
        // The values go by position: rate, width, height, seconds, frames encoded, frames dropped,
        // and three flags.
        m.capture = CaptureInfo{30, 320, 240, 1.0, 30, 0, false, true, false};
        // EXPECT and not ASSERT: an ASSERT leaves the function with a plain return, which does not
        // compile where a path has to be returned.
        EXPECT_TRUE(write_manifest(dir / "project.json", m));
        write_file(dir / "screen.mp4", "video");
        return dir;
    }
};

TEST_F(ExportDestinationTest, RefusesBadNamesAndTheRecordingsOwnFilesAlsoThroughLinks) {
    const std::string kInsideProjects = "导出文件夹不能位于录制项目的文件夹中，请选择其他文件夹";
    const std::string kNameTooLong = "文件名过长：最多 255 字节（一个汉字占 3 字节）";
    std::string chinese_name;
    // 84 characters of 3 bytes each make 252 bytes, and .mp4 brings the name to 256, one more than
    // the limit. A check that counted characters would let it pass.
    for (int i = 0; i < 84; ++i) chinese_name += "演";
    write_file(root / "p1" / "camera.webm", "clip");
    write_file(root / "p1" / "camera.mp4", "clip");
    write_file(outside / "existing.mp4", "old");
    fs::create_directories(outside / "folder.gif");
    fs::create_symlink(root / "p1" / "screen.mp4", outside / "link.mp4");
    fs::create_symlink(root / "p1" / "camera.webm", outside / "clip.webm");
    fs::create_directory_symlink(root / "p1", outside / "into-project");
    // There is no file behind this link. It is accepted below, unlike the links that lead to a
    // recording.
    fs::create_symlink(outside / "nowhere.mp4", outside / "dangling.mp4");

    struct Case {
        fs::path path;
        OutputFormat format;
        std::string error;  // empty: accepted
    };
    // The text that comes back shows the order of the checks. The recordings' own files get the
    // overwrite text although they also lie inside the projects root, so that check comes before
    // the folder one. Links are followed both in the folder and in the last part of the path. An
    // existing plain file is accepted here, as the question about replacing it belongs to
    // choose_path.
    const std::vector<Case> cases = {
        {outside / "demo.mp4", OutputFormat::Mp4, ""},
        {outside / "demo.MP4", OutputFormat::Mp4, ""},
        {outside / "demo.mp4.gif", OutputFormat::Gif, ""},
        {outside / "existing.mp4", OutputFormat::Mp4, ""},
        {outside / "dangling.mp4", OutputFormat::Mp4, ""},
        {outside / (std::string(251, 'x') + ".mp4"), OutputFormat::Mp4, ""},  // 255 bytes
        {outside / (std::string(252, 'x') + ".mp4"), OutputFormat::Mp4, kNameTooLong},
        {outside / (chinese_name + ".mp4"), OutputFormat::Mp4, kNameTooLong},  // 86 characters, 256 bytes
        // A new name beside a recording, also through a linked folder, could take a project's place.
        {root / "p1" / "export.mp4", OutputFormat::Mp4, kInsideProjects},
        {outside / "into-project" / "export.mp4", OutputFormat::Mp4, kInsideProjects},
        {root / "export.mp4", OutputFormat::Mp4, kInsideProjects},
        {outside / ".mp4", OutputFormat::Mp4, "文件名需要以 .mp4 结尾"},
        {outside / "demo.mov", OutputFormat::Mp4, "文件名需要以 .mp4 结尾"},
        {outside / "demo", OutputFormat::Mp4, "文件名需要以 .mp4 结尾"},
        {outside / "demo.mp4", OutputFormat::Webm, "文件名需要以 .webm 结尾"},
        {outside / "..", OutputFormat::Gif, "文件名需要以 .gif 结尾"},
        {fs::path(outside.string() + "/"), OutputFormat::Mp4, "文件名需要以 .mp4 结尾"},
        {"demo.mp4", OutputFormat::Mp4, kInvalidFolder},
        {"/", OutputFormat::Mp4, kInvalidFolder},
        {outside / "missing" / "demo.mp4", OutputFormat::Mp4, kInvalidFolder},
        {outside / "existing.mp4" / "demo.mp4", OutputFormat::Mp4, kInvalidFolder},
        {root / "p1" / "screen.mp4", OutputFormat::Mp4, kOverwritesRecording},
        {root / "p1" / "camera.mp4", OutputFormat::Mp4, kOverwritesRecording},
        {root / "p1" / "camera.webm", OutputFormat::Webm, kOverwritesRecording},
        {outside / "link.mp4", OutputFormat::Mp4, kOverwritesRecording},
        {outside / "clip.webm", OutputFormat::Webm, kOverwritesRecording},
        {outside / "into-project" / "screen.mp4", OutputFormat::Mp4, kOverwritesRecording},
        {root / "p2" / "screen.mp4", OutputFormat::Mp4, kOverwritesRecording},  // another project's recording
        {outside / "folder.gif", OutputFormat::Gif, "所选位置不是普通文件，请更换文件名"},
    };
    for (const Case& c : cases) {
        // p1 is the project being exported, but the root is given too, and p2's recording is
        // refused like p1's own.
        const Status valid = validate_export_destination(c.path, c.format, root / "p1", root);
        if (c.error.empty()) {
            // The text after << is built only when the check fails, so an accepted path is not
            // asked for its error.
            EXPECT_TRUE(valid) << c.path << ": " << valid.error();
        } else {
            ASSERT_FALSE(valid) << c.path;
            EXPECT_EQ(valid.error(), c.error) << c.path;
        }
    }
}

// choose_path with scripted dialogs: what is asked, and what is kept for begin.
class ExportChooseTest : public ExportDestinationTest {
protected:
    test::FakeDialogs dialogs;
    // No program lies at this path, so a begin that passes its checks stops at the launch with
    // ENOENT. The tests below take that error as the sign that the checks before it were passed.
    ExportState exports{"/nonexistent/ffmpeg"};

    // There are three outcomes: an error, an empty optional when the user cancelled or declined,
    // and the chosen path.
    Result<std::optional<fs::path>> choose(const std::string& id = "p1", const std::string& format = "mp4") {
        return exports.choose_path(dialogs, root, id, format);
    }
    Status begin(const std::string& id = "p1", const std::string& format = "mp4") {
        return exports.begin(root, BeginExport{id, format, 320, 240, 30, false});
    }
};

TEST_F(ExportChooseTest, TheDialogProposesTheTitlesNameAndACancelKeepsNothing) {
    // The title holds three characters that cannot stay in the proposed name: /, : and ? each
    // become an underscore, and the format adds its ending.
    make_project("p3", "a/b: demo?");
    // FakeDialogs cancels until it is given an answer. A cancel is a success without a path, so
    // the Result is checked before the optional.
    const auto cancelled = choose("p3", "gif");
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_FALSE(cancelled->has_value());
    ASSERT_EQ(dialogs.save_requests.size(), 1u);
    const platform::SaveDialogRequest& request = dialogs.save_requests[0];
    EXPECT_EQ(request.owner_window, "library");
    EXPECT_EQ(request.title, "选择导出文件夹和文件名");
    EXPECT_EQ(request.filter_name, "GIF 文件");
    EXPECT_EQ(request.extension, "gif");
    EXPECT_EQ(request.proposed_name, "a_b_ demo_.gif");
    EXPECT_EQ(request.start_folder, fs::path());  // nothing exported yet
    EXPECT_EQ(begin("p3", "gif").error(), "请先选择导出文件夹");

    // A chosen destination is dropped by the next choice, even a cancelled one.
    dialogs.save_answer = std::optional(outside / "demo.mp4");
    // The two stars unwrap the Result and then the optional. From here on a destination is kept,
    // which the cancelled choice below has to drop.
    ASSERT_EQ(**choose(), outside / "demo.mp4");
    dialogs.save_answer = std::optional<fs::path>();
    ASSERT_TRUE(choose());
    EXPECT_EQ(begin().error(), "请先选择导出文件夹");
}

TEST_F(ExportChooseTest, ReplacingAskedFirstAndADeclineKeepsNothing) {
    write_file(outside / "demo.mp4", "old");
    dialogs.save_answer = std::optional(outside / "demo.mp4");

    // Only the save answer is set, and the replace question is declined unless a test says
    // otherwise.
    const auto declined = choose();
    ASSERT_TRUE(declined) << declined.error();
    EXPECT_FALSE(declined->has_value());
    ASSERT_EQ(dialogs.confirm_requests.size(), 1u);
    EXPECT_EQ(dialogs.confirm_requests[0].owner_window, "library");
    EXPECT_EQ(dialogs.confirm_requests[0].title, "确认覆盖导出文件");
    EXPECT_EQ(dialogs.confirm_requests[0].message, (outside / "demo.mp4").string() + " 已存在，是否替换？");
    EXPECT_EQ(begin().error(), "请先选择导出文件夹");

    // A dialog that fails is an error with the failed step named in front, unlike a cancel or a
    // no.
    dialogs.confirm_answer = make_error("no display");
    EXPECT_EQ(choose().error(), "确认覆盖失败：no display");
    dialogs.save_answer = make_error("no display");
    EXPECT_EQ(choose().error(), "打开保存窗口失败：no display");
    EXPECT_EQ(read_file(outside / "demo.mp4"), "old");
}

TEST_F(ExportChooseTest, RefusalsComeBeforeAnyDialogOrQuestion) {
    // The text is legal JSON but an array, so it is the manifest reader that refuses it, and its
    // error is passed on unchanged.
    write_file(root / "p4" / "project.json", "[]");
    EXPECT_EQ(choose("p1", "mov").error(), "未知导出格式");
    EXPECT_EQ(choose("../p1").error(), "项目不存在");
    EXPECT_EQ(choose("p4").error(), parse_manifest("[]").error());
    EXPECT_TRUE(dialogs.save_requests.empty());

    // The recording's own file is refused before the replace question.
    dialogs.save_answer = std::optional(root / "p1" / "screen.mp4");
    // Saying yes in advance makes sure that the check, and not a declined question, is what keeps
    // the recording whole.
    dialogs.confirm_answer = true;
    EXPECT_EQ(choose().error(), kOverwritesRecording);
    EXPECT_TRUE(dialogs.confirm_requests.empty());
    EXPECT_EQ(read_file(root / "p1" / "screen.mp4"), "video");
}

TEST_F(ExportChooseTest, BeginUsesTheDestinationUpAndChecksItAgain) {
    dialogs.save_answer = std::optional(outside / "demo.webm");
    // The rows differ from the choice by format, by project, and by nothing, so only the last gets
    // as far as starting ffmpeg.
    const std::pair<BeginExport, std::string> refusals[] = {
        {{"p1", "mp4", 320, 240, 30, false}, "导出项目或格式已改变，请重新选择保存位置"},
        {{"p2", "webm", 320, 240, 30, false}, "导出项目或格式已改变，请重新选择保存位置"},
        {{"p1", "webm", 320, 240, 30, false}, "无法启动 ffmpeg: " + errno_text(ENOENT)},
    };
    for (const auto& [request, error] : refusals) {
        ASSERT_TRUE(choose("p1", "webm"));
        EXPECT_EQ(exports.begin(root, request).error(), error);
        // The begin just before has used up the destination, whether it was refused for a mismatch
        // or failed at the launch, so this one finds none.
        EXPECT_EQ(begin("p1", "webm").error(), "请先选择导出文件夹");
    }
    // Not used up by a refusal that comes before it.
    ASSERT_TRUE(choose("p1", "webm"));
    // An unknown format and a missing project are found before the kept destination is taken, so
    // the third begin still has it.
    EXPECT_EQ(begin("p1", "avi").error(), "未知导出格式");
    EXPECT_EQ(begin("nope", "webm").error(), "项目不存在");
    EXPECT_EQ(begin("p1", "webm").error(), "无法启动 ffmpeg: " + errno_text(ENOENT));

    // What the chosen name points at may change before the export begins.
    ASSERT_TRUE(choose("p1", "webm"));
    // The name was free when it was chosen and now leads to the recording, so the answer given at
    // the choice no longer holds.
    fs::create_symlink(root / "p1" / "screen.mp4", outside / "demo.webm");
    EXPECT_EQ(begin("p1", "webm").error(), kOverwritesRecording);
    fs::remove(outside / "demo.webm");
    dialogs.save_answer = std::optional(outside / "sub" / "demo.webm");
    fs::create_directories(outside / "sub");
    ASSERT_TRUE(choose("p1", "webm"));
    fs::remove(outside / "sub");
    EXPECT_EQ(begin("p1", "webm").error(), kInvalidFolder);

    // The link and the sub folder were removed above, so whatever is found here would come from a
    // failed begin.
    EXPECT_TRUE(fs::is_empty(outside)) << "a failed start left a file behind";
    EXPECT_EQ(read_file(root / "p1" / "screen.mp4"), "video");
}

// ---- the buffered pipe -----------------------------------------------------------------------

TEST(BufferedPipeWriter, HoldsSmallPiecesUntilFullAndKeepsTheirOrder) {
    int fds[2];
    // Without O_NONBLOCK the read on an empty pipe would wait for ever, as the writer's end stays
    // open in this same process.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    UniqueFd reader(fds[0]);
    BufferedPipeWriter writer(UniqueFd(fds[1]), 10);
    // Reads until the pipe is empty, so each call returns just the bytes written since the call
    // before it.
    const auto available = [&] {
        std::string got;
        char buffer[64];
        ssize_t n;
        while ((n = ::read(reader.get(), buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
        return got;
    };

    ASSERT_TRUE(writer.write("abcd"));
    ASSERT_TRUE(writer.write("efgh"));
    EXPECT_EQ(available(), "");  // 8 of 10 bytes held
    // 8 held bytes and 3 new ones make 11, more than the 10 that fit, so the 8 have to leave
    // first.
    ASSERT_TRUE(writer.write("ijk"));
    EXPECT_EQ(available(), "abcdefgh");  // the held bytes went first, "ijk" is held now
    ASSERT_TRUE(writer.write("0123456789AB"));
    EXPECT_EQ(available(), "ijk0123456789AB");  // a piece as large as the buffer goes straight through
    // One byte does not fill the buffer, so it is close that sends it. A writer that dropped held
    // bytes on close would lose the tail of the stream.
    ASSERT_TRUE(writer.write("z"));
    ASSERT_TRUE(writer.close());
    EXPECT_EQ(available(), "z");
    EXPECT_FALSE(writer.is_open());
    EXPECT_FALSE(writer.write("more"));
}

TEST(BufferedPipeWriter, AGoneReaderIsTheSystemsError) {
    struct sigaction ignore {}, old {};
    // By default SIGPIPE ends the process at a write without a reader. Ignored, it lets the write
    // return EPIPE, which is what the writer has to report.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    BufferedPipeWriter writer(UniqueFd(fds[1]), 4);
    ASSERT_TRUE(writer.write("ab"));  // held, not yet tried
    // 2 held bytes and 4 new ones pass the limit of 4, so this is the first real write to the
    // pipe. A failure can therefore surface at a later piece than the one it concerns.
    const Status failed = writer.write("cdef");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), errno_text(EPIPE));
    ::sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
}  // namespace vornel
