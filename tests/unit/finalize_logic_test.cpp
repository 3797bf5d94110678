/*
 * Checks two pure text steps without running any media tool. parse_probe_output turns the JSON
 * printed by a stream probe into the video length, frame count and audio details, or into an error
 * that names the file. audio_mix_filter takes input indexes and a length in seconds and returns an
 * ffmpeg filter graph. The expected strings are compared whole, so a change in number format or
 * label order shows up here.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/recorder/finalize.h"

namespace vornel::recorder {
namespace {

// Numbers arrive as JSON strings. The second audio stream, of 1.0 s, must not replace the first
// one's 9.98, and the video is found although it is not the first stream.
TEST(ProbeOutput, ReadsTheVideoTimelineAndTheFirstAudioStream) {
    const auto full = parse_probe_output(
        R"({"programs":[],"streams":[{"codec_type":"audio","duration":"9.98"},
            {"codec_type":"video","duration":"10.000000","nb_frames":"300"},
            {"codec_type":"audio","duration":"1.0"}]})",
        "/p/screen.mp4");
    ASSERT_TRUE(full) << full.error();
    EXPECT_DOUBLE_EQ(full->video_duration, 10.0);
    EXPECT_EQ(full->video_frames, 300u);
    EXPECT_TRUE(full->has_audio);
    EXPECT_TRUE(full->audio_duration_valid);
    EXPECT_DOUBLE_EQ(full->audio_duration, 9.98);

    const auto silent = parse_probe_output(R"({"streams":[{"codec_type":"video","duration":"2.0","nb_frames":"60"}]})", "x");
    ASSERT_TRUE(silent) << silent.error();
    EXPECT_FALSE(silent->has_audio);

    // An audio length of N/A is tolerated and only flagged as not valid, while the same text in
    // the video stream refuses the whole output.
    const auto unknown_audio = parse_probe_output(
        R"({"streams":[{"codec_type":"video","duration":"2.0","nb_frames":"60"},{"codec_type":"audio","duration":"N/A"}]})", "x");
    ASSERT_TRUE(unknown_audio) << unknown_audio.error();
    EXPECT_TRUE(unknown_audio->has_audio);
    EXPECT_FALSE(unknown_audio->audio_duration_valid);
}

TEST(ProbeOutput, AnUncertainTimelineIsRefused) {
    // Among the near misses, an unquoted 2.0 is refused although its value is fine, because the
    // duration has to be a string. 1e400 overflows a double, and the run of 100000 brackets must
    // end in an error and not in a stack overflow.
    const std::string bad[] = {
        "not json",
        R"({"streams":[{"codec_type":"video","duration":1e400,"nb_frames":"60"}]})",
        R"({"streams":[{"codec_type":"video","duration":"2.0","nb_frames":"60","x":)" + std::string(100000, '[') + "}]}",
        R"({"format":{}})",
        R"({"streams":{}})",
        R"({"streams":[{"codec_type":"audio","duration":"2.0"}]})",
        R"({"streams":[{"codec_type":"video","duration":"N/A","nb_frames":"60"}]})",
        R"({"streams":[{"codec_type":"video","duration":"0.000000","nb_frames":"60"}]})",
        R"({"streams":[{"codec_type":"video","duration":"inf","nb_frames":"60"}]})",
        R"({"streams":[{"codec_type":"video","duration":2.0,"nb_frames":"60"}]})",
        R"({"streams":[{"codec_type":"video","duration":"2.0","nb_frames":"0"}]})",
        R"({"streams":[{"codec_type":"video","duration":"2.0","nb_frames":"-5"}]})",
        R"({"streams":[{"codec_type":"video","duration":"2.0"}]})",
    };
    for (const std::string& text : bad) {
        const auto r = parse_probe_output(text, "/p/screen.mp4");
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), "编码器错误: 无法确认完整视频时间轴，保留原文件：/p/screen.mp4") << text;
    }
}

TEST(AudioMixFilter, PadsOrCutsEveryInputToTheVideo) {
    EXPECT_EQ(audio_mix_filter({1}, 10.0),
              "[1:a:0]apad=whole_dur=10.000000000,atrim=duration=10.000000000[audio1];[audio1]anull[aout]");
    // One input passes through anull and several through amix, so the result carries the label
    // aout in both cases.
    EXPECT_EQ(audio_mix_filter({1, 2}, 2.5),
              "[1:a:0]apad=whole_dur=2.500000000,atrim=duration=2.500000000[audio1];"
              "[2:a:0]apad=whole_dur=2.500000000,atrim=duration=2.500000000[audio2];"
              "[audio1][audio2]amix=inputs=2:duration=longest:dropout_transition=0[aout]");
    EXPECT_EQ(audio_mix_filter({0, 1, 2}, 1.0 / 3),
              "[0:a:0]apad=whole_dur=0.333333333,atrim=duration=0.333333333[audio0];"
              "[1:a:0]apad=whole_dur=0.333333333,atrim=duration=0.333333333[audio1];"
              "[2:a:0]apad=whole_dur=0.333333333,atrim=duration=0.333333333[audio2];"
              "[audio0][audio1][audio2]amix=inputs=3:duration=longest:dropout_transition=0[aout]");
}

TEST(AudioMixFilter, WritesAHugeDurationWithAllItsDigits) {
    const std::string filter = audio_mix_filter({1}, 1e60);
    // Skips past the key to the first digit. strtod then stops at the comma after the number, so
    // end marks where the digits finish, and the ten characters before it must be the point and
    // nine decimals.
    const size_t at = filter.find("whole_dur=") + std::string_view("whole_dur=").size();
    char* end = nullptr;
    EXPECT_EQ(std::strtod(filter.c_str() + at, &end), 1e60);
    EXPECT_EQ(std::string_view(end - 10, 10), ".000000000") << filter;
}

}  // namespace
}  // namespace vornel::recorder
