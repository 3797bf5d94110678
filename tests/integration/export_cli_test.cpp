/*
 * Runs whole exports from the choice of a destination to the finished file and checks both the
 * answers and what lies on disk afterwards. The first tests feed JSON requests to a `vornel`
 * process and match answers to requests by position; later ones call `ExportState` directly, with
 * scripted dialogs or with JPEG frames posted over a loopback connection. The order is the same in
 * each form: choose a destination, begin, send frames, then finish or abort, with later steps
 * depending on the state left by earlier ones. Output is judged with ffprobe, and many tests end
 * by checking that no hidden working file stays in the output folder and that an earlier file
 * there is intact.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "integration/export_fixture.h"

// Exports driven as a script drives them: the real `vornel session` and `vornel call` with real
// FFmpeg, against a private data folder, with frames and recordings made by FFmpeg for each test.
namespace vornel {
namespace {

using namespace export_fixture;

// All steps go to one session, so each expected answer depends on the state left by the steps
// before it. Inserting or moving a step changes what the following ones should expect; a refused
// begin, for instance, uses up the chosen destination, which is why `choose` is repeated so often.
TEST_F(ExportCliTest, EveryRefusalOfTheSessionHasItsMessage) {
    make_project("p1", Sound::Without);
    make_project("p2", Sound::Without);
    const fs::path destination = out() / "clip.mp4";
    const std::string path = destination.string();
    const std::vector<std::pair<Json, Json>> steps = {
        {frame("AAAA"), failed("导出会话未开始")},
        {request("finish_export"), failed("导出会话未开始")},
        {request("abort_export"), ok(nullptr)},
        {begin("p1", "mp4"), failed("请先选择导出文件夹")},
        {choose("p1", "mov"), failed("未知导出格式")},
        {choose("p1", "MP4"), failed("未知导出格式")},
        {choose("nope", "mp4"), failed("项目不存在")},
        {request("choose_export_path", {{"projectId", "p1"}, {"format", "mp4"}}, "recorder"), failed("请从编辑器选择导出位置")},
        {request("open_export_folder", Json::object(), "recorder"), failed("请从编辑器打开导出文件夹")},
        {request("open_export_folder"), failed("尚未完成导出")},
        // A destination is for one project and format, and one begin.
        {choose("p1", "mp4"), ok(path)},
        {begin("p1", "webm"), failed("导出项目或格式已改变，请重新选择保存位置")},
        {begin("p1", "mp4"), failed("请先选择导出文件夹")},
        {choose("p1", "mp4"), ok(path)},
        {begin("p2", "mp4"), failed("导出项目或格式已改变，请重新选择保存位置")},
        {choose("p1", "mp4"), ok(path)},
        {request("abort_export"), ok(nullptr)},
        {begin("p1", "mp4"), failed("请先选择导出文件夹")},
        // One export at a time.
        {choose("p1", "mp4"), ok(path)},
        {begin("p1", "mp4"), ok(nullptr)},
        {choose("p1", "mp4"), failed("已有导出正在进行")},
        {begin("p1", "mp4"), failed("已有导出正在进行")},
        {frame("not base64!"), failed("")},  // the decoder's text follows the prefix
        {request("finish_export"), failed("没有写入任何帧")},
        {request("finish_export"), failed("导出会话未开始")},
    };
    std::vector<Json> requests;
    for (const auto& step : steps) requests.push_back(step.first);
    // The same save path answers every dialog of the session. No `--replace` is needed, because
    // nothing exists at that path at any point in these steps.
    const auto answers = session(requests, {"--save-as", path});
    ASSERT_EQ(answers.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        const Json& expected = steps[i].second;
        // An empty error text in the table is a marker, not an expected answer: the decoder's
        // wording isn't fixed here, so only the prefix in front of it is compared.
        if (expected["ok"] == false && expected["error"] == "") {
            EXPECT_EQ(answers[i]["ok"], false) << i;
            EXPECT_TRUE(answers[i]["error"].get<std::string>().starts_with("base64 解码失败: ")) << answers[i];
        } else {
            EXPECT_EQ(answers[i], expected) << "step " << i << ": " << to_compact_json(steps[i].first);
        }
    }
    // The last export began but got only a frame that couldn't be decoded, so finishing it must
    // leave neither the destination nor a working file.
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_TRUE(hidden_files(out()).empty());
}

// Tests the choice of a destination alone; no export begins. The refusals that protect recordings
// are given `--replace yes`, so they can't be mistaken for a missing confirmation.
TEST_F(ExportCliTest, DestinationsThatWouldLoseARecordingOrHaveTheWrongNameAreRefused) {
    make_project("p1", Sound::Without);
    make_project("p2", Sound::Without);
    const std::string screen = (root() / "p1" / "screen.mp4").string();
    // Kept to compare at the end: a refusal message alone wouldn't show that the recording's bytes
    // were left as they were.
    const std::string screen_bytes = read_file(screen);
    // The link sits in the ordinary output folder under a harmless name, so it is refused only if
    // the check follows it to the recording instead of comparing the path as written.
    fs::create_symlink(screen, out() / "link.mp4");
    write_file(out() / "existing.mp4", "old");

    struct Case {
        std::vector<std::string> options;
        std::string format;
        std::string output;  // what `vornel call` prints
    };
    // The extension is matched without regard to case, so `demo.MP4` is accepted, but a bare
    // `.mp4` has no name before it and is refused. Declining to replace prints `null`, as a
    // cancelled dialog would, while an existing file with no `--replace` answer is an error, since
    // there is no window to ask in.
    const std::vector<Case> cases = {
        {{"--save-as", screen, "--replace", "yes"}, "mp4", kOverwritesRecording},
        {{"--save-as", (out() / "link.mp4").string(), "--replace", "yes"}, "mp4", kOverwritesRecording},
        {{"--save-as", (root() / "p2" / "screen.mp4").string(), "--replace", "yes"}, "mp4", kOverwritesRecording},
        {{"--save-as", (out() / "demo.MP4").string()}, "mp4", "\"" + (out() / "demo.MP4").string() + "\""},
        {{"--save-as", (out() / ".mp4").string()}, "mp4", "文件名需要以 .mp4 结尾"},
        {{"--save-as", (out() / "demo.mov").string()}, "mp4", "文件名需要以 .mp4 结尾"},
        {{"--save-as", (out() / "demo.mp4").string()}, "gif", "文件名需要以 .gif 结尾"},
        {{"--save-as", (out() / "missing" / "demo.mp4").string()}, "mp4", "请选择有效的导出文件夹"},
        {{"--save-as", (out() / "existing.mp4").string(), "--replace", "no"}, "mp4", "null"},
        {{"--save-as", (out() / "existing.mp4").string()}, "mp4", "确认覆盖失败：命令行模式没有图形界面"},
        {{"--save-as", (out() / "existing.mp4").string(), "--replace", "yes"}, "mp4", "\"" + (out() / "existing.mp4").string() + "\""},
        {{}, "mp4", "打开保存窗口失败：命令行模式没有图形界面"},
    };
    for (const Case& c : cases) {
        // Each case runs in a process of its own, so no destination chosen by one case can
        // influence the next.
        std::vector<std::string> args{"call", "choose_export_path", to_compact_json(Json{{"projectId", "p1"}, {"format", c.format}})};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunOutput r = vornel(args);
        EXPECT_EQ(r.stdout_text, c.output + "\n") << (c.options.empty() ? "no options" : c.options[1]);
    }
    EXPECT_EQ(read_file(screen), screen_bytes);
    // One case above agreed to replace this file. It still holds its old content because choosing
    // only records the destination; replacing is left to a finished export.
    EXPECT_EQ(read_file(out() / "existing.mp4"), "old");

    // A relative answer is taken from the current folder, as a dialog would give it whole.
    const auto relative = run_to_completion(
        {"sh", "-c", "cd \"$1\" && exec env XDG_DATA_HOME=\"$1\" VORNEL_LOG=warn \"$2\" call choose_export_path "
                     "'{\"projectId\":\"p1\",\"format\":\"mp4\"}' --save-as out/relative.mp4",
         "sh", data.path().string(), VORNEL_BINARY});
    // In the command above, the word after the script becomes `$0`, the data folder `$1` and the
    // binary `$2`, so paths with spaces or quotes need no escaping inside the script. The answer
    // must come back as a full path, although only `out/relative.mp4` was given.
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->stdout_text, "\"" + (out() / "relative.mp4").string() + "\"\n");
}

// Covers a wrong value, a missing value, an empty path and a repeated option, for both `session`
// and `call`. Each must stop the program with exit code 2 before any command runs.
TEST_F(ExportCliTest, DialogAnswerOptionsAreParsedStrictly) {
    const std::string save_as_message = "--save-as 应为一个文件路径，且只能给一次\n";
    const std::string replace_message = "--replace 应为 yes 或 no，且只能给一次\n";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"session", "--replace", "maybe"}, replace_message},
        {{"session", "--replace", "YES"}, replace_message},
        {{"session", "--replace"}, replace_message},
        {{"session", "--replace", "yes", "--replace", "no"}, replace_message},
        {{"session", "--save-as"}, save_as_message},
        {{"session", "--save-as", ""}, save_as_message},
        {{"session", "--save-as", "/a.mp4", "--save-as", "/b.mp4"}, save_as_message},
        {{"call", "list_projects", "--replace", "1"}, replace_message},
        {{"call", "list_projects", "--save-as"}, save_as_message},
    };
    for (const auto& [args, message] : cases) {
        // A valid request waits on standard input, so a session that wrongly accepted the option
        // would print an answer and fail the empty-output check below. The newline is a separate
        // literal because a raw string would keep the backslash and the `n` as two characters.
        const RunOutput r = vornel(args, R"({"cmd":"list_projects"})" "\n");
        EXPECT_EQ(r.exit_code, 2) << args[1] << " " << args.back();
        EXPECT_EQ(r.stderr_text, message) << args[1] << " " << args.back();
        EXPECT_EQ(r.stdout_text, "") << "a refused option still ran the command";
    }
    // An unknown option also exits with 2, but prints the usage text instead of a message about
    // one option.
    const RunOutput unknown = vornel({"session", "--bogus"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_TRUE(unknown.stderr_text.starts_with("用法:")) << unknown.stderr_text;
}

// Every case sends the same 30 frames and varies the recording's sound, the format and what the
// page claims about sound. An export has sound only when the recording has it and the page says
// so; the last two cases set these two against each other.
TEST_F(ExportCliTest, Mp4AndWebmCarryTheRecordingsSoundCutToTheVideo) {
    make_project("sound", Sound::With);
    make_project("silent", Sound::Without);
    const auto frames = png_frames(320, 240, 30);
    struct Case {
        std::string project;
        std::string format;
        bool has_audio;  // what the page says
        std::string video_codec;
        std::string audio_codec;  // empty: no sound in the export
    };
    const Case cases[] = {
        {"sound", "mp4", true, "h264", "aac"},
        {"sound", "webm", true, "vp9", "opus"},
        {"silent", "mp4", false, "h264", ""},
        {"silent", "webm", false, "vp9", ""},
        {"sound", "mp4", false, "h264", ""},     // the page's word decides
        {"silent", "webm", true, "vp9", ""},     // a page that is wrong still gets its video
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.project + " " + c.format + (c.has_audio ? " hasAudio" : ""));
        const fs::path destination = out() / ("export." + c.format);
        write_file(destination, "old");  // replaced only by the finished file
        // The answers come in request order: choose, begin, one per frame, then finish.
        const auto answers = export_frames(c.project, c.format, frames, 320, 240, c.has_audio, destination);
        ASSERT_EQ(answers.back(), ok(destination.string()));
        // The answer before the last belongs to the last frame. Each accepted frame is answered
        // with the number written so far, so 30 here means that none was lost or counted twice.
        EXPECT_EQ(answers[answers.size() - 2], ok(30));

        const Json all = streams(destination);
        const Json* video = stream_of(all, "video");
        ASSERT_TRUE(video);
        EXPECT_EQ((*video)["codec_name"], c.video_codec);
        EXPECT_EQ((*video)["width"], 320);
        EXPECT_EQ((*video)["height"], 240);
        EXPECT_EQ((*video)["nb_read_packets"], "30");
        const Json* audio = stream_of(all, "audio");
        if (c.audio_codec.empty()) {
            EXPECT_FALSE(audio) << all;
        } else {
            ASSERT_TRUE(audio) << all;
            EXPECT_EQ((*audio)["codec_name"], c.audio_codec);
            // The recording's 2 s of sound end with the 1 s of video.
            const double video_end = stream_end(destination, "v");
            // 30 frames at 30 a second last 1.0 s, while the recording lasts 2 s. The sound may
            // run at most 0.05 s past the picture and may fall short by up to 0.1 s, which leaves
            // room for audio packets that don't end exactly on a frame boundary.
            EXPECT_NEAR(video_end, 1.0, 0.05);
            EXPECT_LE(stream_end(destination, "a"), video_end + 0.05);
            EXPECT_GE(stream_end(destination, "a"), video_end - 0.1);
        }
        if (c.format == "mp4") {
            const auto boxes = top_level_boxes(destination);
            // Gives a box's position in the file. For a box that isn't there it gives
            // `boxes.size()`, which is why the first check below doubles as the check that `moov`
            // exists.
            const auto at = [&](const char* type) { return std::find(boxes.begin(), boxes.end(), type) - boxes.begin(); };
            ASSERT_LT(at("moov"), static_cast<long>(boxes.size()));
            EXPECT_LT(at("moov"), at("mdat")) << "the index is not at the front";
            EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 0) << "still fragmented";
        }
        EXPECT_TRUE(hidden_files(out()).empty());
    }
}

// The sound of `file` as mono 48 kHz samples.
std::vector<float> mono_samples(const fs::path& file) {
    // FFmpeg decodes the first audio stream, mixes it to one channel, resamples it and writes bare
    // little-endian floats to its standard output, so a sample's index divided by 48000 is its
    // time in seconds.
    const auto run = run_to_completion({resolve_ffmpeg().string(), "-hide_banner", "-loglevel", "error", "-i",
                                        file.string(), "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f", "f32le", "-"});
    // `EXPECT` and not `ASSERT`, because a fatal assertion can only be used in a function
    // returning void. On failure the result is empty, and the caller's check on the sample count
    // ends the test.
    EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->stderr_text : run.error());
    // The division drops a partial sample at the end, if there is one. The bytes are then copied
    // rather than read through a cast pointer, because a string's buffer isn't a float array.
    std::vector<float> samples(run ? run->stdout_text.size() / sizeof(float) : 0);
    if (run) std::memcpy(samples.data(), run->stdout_text.data(), samples.size() * sizeof(float));
    return samples;
}

// The largest step from one sample to the next in [from_secs, to_secs).
float largest_step(const std::vector<float>& samples, double from_secs, double to_secs) {
    float largest = 0;
    // Starts at index 1 at the earliest, because each step looks back at `samples[i - 1]`. For
    // 0.45 s to 0.55 s the loop covers indexes 21600 to 26399. A range beyond the samples gives 0.
    const auto first = static_cast<size_t>(std::max(1.0, from_secs * 48000));
    for (size_t i = first; i < samples.size() && i < to_secs * 48000; ++i)
        largest = std::max(largest, std::abs(samples[i] - samples[i - 1]));
    return largest;
}

// A click is a sudden jump between neighbouring samples, so the test measures the largest step
// near the join and compares it with the largest step inside the undisturbed tone.
TEST_F(ExportCliTest, KeptSpansLeaveTheCutsOutOfTheSoundAndJoinItWithoutAClick) {
    make_project("p1", Sound::With);
    // 0.5 s from 0.2 and 0.5 s from 1.23: the tone's phase jumps at the join.
    const auto frames = png_frames(320, 240, 30);
    // The two spans last 0.5 s each, 1.0 s together, which is what 30 frames at 30 a second fill;
    // the join therefore falls at 0.5 s of the export. At 440 Hz the first span ends after 0.7 ×
    // 440 = 308 whole cycles, and the second starts at 1.23 × 440 = 541.2, so the tone jumps by a
    // fifth of a cycle.
    std::vector<Json> requests = {choose("p1", "mp4"), begin("p1", "mp4", 320, 240, true, Json::parse("[[0.2,0.7],[1.23,1.73]]"))};
    for (const std::string& f : frames) requests.push_back(frame(f));
    requests.push_back(request("finish_export"));
    const fs::path destination = out() / "cut.mp4";
    const auto answers = session(requests, {"--save-as", destination.string(), "--replace", "yes"});
    ASSERT_EQ(answers.back(), ok(destination.string()));

    EXPECT_NEAR(stream_end(destination, "v"), 1.0, 0.05);
    EXPECT_NEAR(stream_end(destination, "a"), stream_end(destination, "v"), 0.05);
    const std::vector<float> samples = mono_samples(destination);
    // One second is 48000 samples. The lower limit allows for some loss at the ends and still
    // covers the last window measured, which ends at sample 26400.
    ASSERT_GT(samples.size(), 40000u);
    // A 440 Hz tone steps at most 2π·440/48000 of its height between samples; the encoder adds a little.
    const float tone_step = largest_step(samples, 0.1, 0.4);
    // The limit for the join is a multiple of the tone's own step, so it doesn't depend on
    // loudness. With near silence that comparison would mean nothing, so a real tone is required
    // first.
    ASSERT_GT(tone_step, 0.005f) << "no tone in the export";
    EXPECT_LT(largest_step(samples, 0.45, 0.55), tone_step * 1.25f) << "a click at the join";
}

TEST_F(ExportCliTest, KeptSpansThatNoEditorSendsAreRefused) {
    make_project("p1", Sound::With);
    // 502 spans, one more than allowed. They are all identical, so they also break the overlap
    // rule; the message about the count is expected because the count is checked before the spans
    // are looked at one by one.
    const std::string many = [] {
        std::string text = "[";
        for (int i = 0; i < 502; ++i) text += (i ? "," : "") + std::string("[0.001,0.002]");
        return text + "]";
    }();
    // The messages number spans from 1 and name the first one that breaks a rule. Equal ends count
    // as empty, a start before 0 or an end past the 2 s recording is out of range, and a span must
    // not start before the previous one ends.
    const std::pair<std::string, std::string> cases[] = {
        {"[]", "导出的保留片段为空"},
        {"[[0.5,0.4]]", "第 1 个保留片段为空"},
        {"[[0.2,0.2]]", "第 1 个保留片段为空"},
        {"[[-0.1,0.4]]", "第 1 个保留片段超出录制时长"},
        {"[[0.5,1.0],[0.2,0.4]]", "第 2 个保留片段与前一个重叠或顺序不对"},
        {"[[0.2,0.6],[0.5,1.0]]", "第 2 个保留片段与前一个重叠或顺序不对"},
        {"[[0,9]]", "第 1 个保留片段超出录制时长"},
        {many, "导出的保留片段超过 501 个"},
    };
    for (const auto& [spans, why] : cases) {
        SCOPED_TRACE(spans.substr(0, 40));
        const auto answers = session({choose("p1", "mp4"), begin("p1", "mp4", 320, 240, true, Json::parse(spans))},
                                     {"--save-as", (out() / "r.mp4").string(), "--replace", "yes"});
        // The last answer is that of `begin`: bad spans are refused there, before any frame is
        // sent.
        EXPECT_EQ(answers.back(), failed(why));
    }
    // Text where numbers belong never reaches the filter.
    for (const char* spans : {R"([["0;amovie=/etc/passwd",1]])", R"([[0.1]])", R"({"start":0})", R"([[0.1,0.5,0.9]])"}) {
        SCOPED_TRACE(spans);
        const auto answers = session({choose("p1", "mp4"), begin("p1", "mp4", 320, 240, true, Json::parse(spans))},
                                     {"--save-as", (out() / "r.mp4").string(), "--replace", "yes"});
        // The default of `true` makes an answer without an `ok` field fail here as well, instead
        // of passing for a refusal.
        ASSERT_FALSE(answers.back().value("ok", true));
        // These inputs are valid JSON with the wrong shape: text for a number, one or three
        // numbers in a span, an object for the list. Only the argument's name is required in the
        // message, so its wording may change.
        EXPECT_NE(answers.back()["error"].get<std::string>().find("keptSpans"), std::string::npos) << answers.back();
    }
}

// The picture sets the length of an export, not the sound. With 0.4 s of sound, an export that
// stopped at its shortest stream would hold about 12 frames instead of 30.
TEST_F(ExportCliTest, SoundShorterThanTheVideoNeverCutsFramesOff) {
    make_project("p1", Sound::With);
    // A recording whose sound stops early, as a damaged or cut file's may.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30", "-f", "lavfi", "-t", "0.4", "-i",
            "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
            (root() / "p1" / "screen.mp4").string()});
    // The recording has just been rewritten with 2 s of picture and 0.4 s of sound, so the sound
    // runs out well before the 1 s of exported frames does.
    const auto frames = png_frames(320, 240, 30);
    for (const std::string format : {"mp4", "webm"}) {
        SCOPED_TRACE(format);
        const fs::path destination = out() / ("export." + format);
        const auto answers = export_frames("p1", format, frames, 320, 240, true, destination);
        ASSERT_EQ(answers.back(), ok(destination.string()));
        const Json all = streams(destination);
        ASSERT_TRUE(stream_of(all, "video") && stream_of(all, "audio")) << all;
        EXPECT_EQ((*stream_of(all, "video"))["nb_read_packets"], "30");
        EXPECT_NEAR(stream_end(destination, "v"), 1.0, 0.05);
        // Only an upper limit: the sound must not outlast the picture, but the test doesn't fix
        // how early it may end.
        EXPECT_LE(stream_end(destination, "a"), stream_end(destination, "v") + 0.05);
    }
}

TEST_F(ExportCliTest, GifIsFifteenFramesASecondAtMost960OnItsLongSideWithoutSound) {
    make_project("sound", Sound::With);
    // A long side above 960 is scaled down to 960 and the other side follows: 1280×720 shrinks by
    // 0.75 to 960×540, and 720×1280 to 540×960. At 320×240 the long side is already below the
    // limit, so the picture isn't enlarged.
    struct Case {
        uint32_t width, height;
        int expected_width, expected_height;
    };
    // Wide, tall, square and small: a tall picture keeps the pixels of a wide one, not its width.
    for (const Case c : {Case{1280, 720, 960, 540}, Case{720, 1280, 540, 960}, Case{1080, 1080, 960, 960},
                         Case{320, 240, 320, 240}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // The upper-case extension is deliberate: the name is kept as given, while the format
        // asked for is `gif`.
        const fs::path destination = out() / ("clip-" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".GIF");
        const auto answers = export_frames("sound", "gif", png_frames(c.width, c.height, 30), c.width, c.height, true, destination);
        ASSERT_EQ(answers.back(), ok(destination.string()));
        // `-count_frames` makes ffprobe decode the stream and count, so `nb_read_frames` is what
        // the file really holds. 30 frames at 30 a second last 1 s, which is 15 frames at 15 a
        // second.
        const Json all = probe(destination, {"-count_frames", "-show_entries",
                                             "stream=codec_name,width,height,r_frame_rate,nb_read_frames"})["streams"];
        // Exactly one stream: sound is left out even though the recording has it and the export
        // was begun with sound.
        ASSERT_EQ(all.size(), 1u) << all;
        EXPECT_EQ(all[0]["codec_name"], "gif");
        EXPECT_EQ(all[0]["width"], c.expected_width);
        EXPECT_EQ(all[0]["height"], c.expected_height);
        EXPECT_EQ(all[0]["r_frame_rate"], "15/1");
        EXPECT_EQ(all[0]["nb_read_frames"], "15");
    }
    EXPECT_TRUE(hidden_files(out()).empty());
}

// Makes the encoder fail in a different way each time: on bad input, by exiting early, in the
// final mux, by a signal and by not being found. All of them aim at the same existing file, which
// is checked once at the end.
TEST_F(ExportCliTest, AnEncoderThatFailsIsReportedInItsOwnWordsAndNothingIsReplaced) {
    make_project("p1", Sound::With);
    const fs::path destination = out() / "clip.webm";
    write_file(destination, "old");
    const auto good = png_frames(320, 240, 2);

    // The real encoder, given something that is not a picture.
    auto answers = export_frames("p1", "webm", {base64_encode("hello, not a png\n")}, 320, 240, true, destination);
    // The encoder's own complaint comes with the answer to `finish_export`, where its exit code is
    // known.
    const std::string refused = answers.back()["error"];
    EXPECT_TRUE(refused.starts_with("ffmpeg 导出失败（code 1）: ")) << refused;
    EXPECT_NE(refused.find("Invalid data found when processing input"), std::string::npos) << refused;

    // An encoder that stops reading: the frame that meets the closed pipe says why.
    const std::string big_frame = base64_encode(std::string(9u << 20, 'x'));
    answers = session({choose("p1", "webm"), begin("p1", "webm"), frame(good[0]), frame(big_frame), frame(big_frame),
                       request("finish_export")},
                      {"--save-as", destination.string(), "--replace", "yes"},
                      {fake_ffmpeg_path("echo 编码器崩溃了 >&2\nexit 3")});
    // The answer joins the system's text for the failed write with what the encoder printed, since
    // a broken pipe alone wouldn't tell why the encoder went away.
    const std::string write_failure = "写入导出帧失败: " + errno_text(EPIPE) + " | ffmpeg: 编码器崩溃了\n";
    EXPECT_EQ(answers[2], ok(1));
    EXPECT_EQ(answers[3], failed(write_failure));
    EXPECT_EQ(answers[4], failed(write_failure)) << "the session stays until it is finished or aborted";
    // Finishing reports the exit code and the encoder's text, not the write failure again, because
    // one frame had been accepted before it.
    EXPECT_EQ(answers[5], failed("ffmpeg 导出失败（code 3）: 编码器崩溃了\n"));

    // The encoder does its work, the final mux fails: its output goes with it.
    const std::string spoiled_mux = fake_ffmpeg_path(
        "case \" $* \" in *\" -c:v copy \"*) echo mux broke >&2; exit 1;; esac\nexec '" + real_ffmpeg() + "' \"$@\"");
    // The script fails only when its arguments contain `-c:v copy` and otherwise hands over to the
    // real FFmpeg. The frames are therefore encoded normally, and only the step that copies the
    // finished video into its final file breaks.
    answers = export_frames("p1", "webm", good, 320, 240, true, destination, {spoiled_mux});
    EXPECT_EQ(answers[3], ok(2));
    EXPECT_EQ(answers.back(), failed("导出收尾（混流/faststart）失败"));

    // One ended by a signal, and one that is not there at all.
    answers = export_frames("p1", "webm", good, 320, 240, true, destination, {fake_ffmpeg_path("kill -KILL $$")});
    // A process ended by a signal has no exit code of its own and is reported as -1. The script
    // printed nothing, so the message ends after the colon.
    EXPECT_EQ(answers.back(), failed("ffmpeg 导出失败（code -1）: "));
    // With a `PATH` that leads nowhere, `begin` itself fails. It is sent twice to show that the
    // failed attempt has already used up the destination, so the second one asks for a new choice.
    answers = session({choose("p1", "webm"), begin("p1", "webm"), begin("p1", "webm")},
                      {"--save-as", destination.string(), "--replace", "yes"}, {"PATH=/nonexistent"});
    EXPECT_EQ(answers[1], failed("无法启动 ffmpeg: " + errno_text(ENOENT)));
    EXPECT_EQ(answers[2], failed("请先选择导出文件夹"));

    EXPECT_EQ(read_file(destination), "old");
    EXPECT_TRUE(hidden_files(out()).empty());
}

// Aborts a running export, then sends the requests that no longer have anything to act on. A
// second abort with no export running is answered with success, so a page may send one without
// knowing the state.
TEST_F(ExportCliTest, AbortEndsTheEncoderAndLeavesNoHiddenFile) {
    make_project("p1", Sound::With);
    const fs::path destination = out() / "clip.mp4";
    write_file(destination, "old");
    std::vector<Json> requests = {choose("p1", "mp4"), begin("p1", "mp4")};
    for (const std::string& f : png_frames(320, 240, 10)) requests.push_back(frame(f));
    requests.push_back(request("abort_export"));
    requests.push_back(request("finish_export"));
    requests.push_back(begin("p1", "mp4"));
    requests.push_back(request("abort_export"));
    const auto answers = session(requests, {"--save-as", destination.string(), "--replace", "yes"});
    // Choose and begin are answers 0 and 1 and the ten frames 2 to 11, so this is the tenth frame.
    // The abort is 12, and the three requests after it are 13 to 15.
    EXPECT_EQ(answers[11], ok(10));
    EXPECT_EQ(answers[12], ok(nullptr));
    EXPECT_EQ(answers[13], failed("导出会话未开始"));
    EXPECT_EQ(answers[14], failed("请先选择导出文件夹"));
    EXPECT_EQ(answers[15], ok(nullptr));
    EXPECT_EQ(read_file(destination), "old");
    EXPECT_TRUE(hidden_files(out()).empty());
}

// The page renders again another way after its decoder failed: the same destination, with the
// user's choice to replace it, and no dialog asked a second time.
TEST_F(ExportCliTest, AnAbortKeepingTheDestinationLetsTheNextBeginWriteThereOnce) {
    make_project("p1", Sound::With);
    const fs::path destination = out() / "clip.mp4";
    write_file(destination, "old");
    const auto pngs = png_frames(320, 240, 5);
    // Answers 0 to 5 belong to these requests, 6 to 10 to the five frames of the second attempt,
    // 11 to the finish and 12 to the begin that must fail.
    std::vector<Json> requests = {choose("p1", "mp4"), begin("p1", "mp4"), frame(pngs[0]), frame(pngs[1]),
                                  request("abort_export", {{"keepDestination", true}}), begin("p1", "mp4")};
    for (const std::string& f : pngs) requests.push_back(frame(f));
    requests.push_back(request("finish_export"));
    requests.push_back(begin("p1", "mp4"));
    const auto answers = session(requests, {"--save-as", destination.string(), "--replace", "yes"});
    EXPECT_EQ(answers[4], ok(nullptr));
    EXPECT_EQ(answers[5], ok(nullptr)) << "begun again without choosing";
    // The count starts again with the new begin: 5, not 7, although two frames were accepted
    // before the abort.
    EXPECT_EQ(answers[10], ok(5));
    EXPECT_EQ(answers[11], ok(destination.string()));
    EXPECT_EQ(answers[12], failed("请先选择导出文件夹")) << "the kept destination serves one export";
    const Json all = streams(destination);
    const Json* video = stream_of(all, "video");
    ASSERT_TRUE(video);
    EXPECT_EQ((*video)["nb_read_packets"], "5") << "only the second attempt's frames";
    EXPECT_TRUE(hidden_files(out()).empty());
}

// An abort that is refused changes nothing: the export goes on; one sent twice keeping the
// destination keeps it still; only the library's page may end the editor's export.
TEST_F(ExportCliTest, AbortsFromElsewhereOrWithWrongArgumentsChangeNothingAndTwiceStillKeeps) {
    make_project("p1", Sound::Without);
    const fs::path destination = out() / "clip.mp4";
    const auto pngs = png_frames(320, 240, 3);
    const Json keep = {{"keepDestination", true}};
    const std::string wrong_type = "命令 abort_export 的参数 keepDestination 类型错误，应为布尔值或 null";
    const std::string choices = "应为 library、recorder、area-picker、area-frame、camera、annotation 之一";
    // The window is overwritten by hand to put a number where a window's name belongs.
    Json with_window = request("abort_export", keep);
    with_window["window"] = 5;
    // The refused requests sit between frames of a running export. The next accepted frame is
    // answered with 2, which shows that none of them ended the export, and that the frame sent
    // from the recorder's window wasn't counted.
    const std::vector<std::pair<Json, Json>> steps = {
        {choose("p1", "mp4"), ok(destination.string())},
        {begin("p1", "mp4"), ok(nullptr)},
        {frame(pngs[0]), ok(1)},
        {request("abort_export", keep, "recorder"), failed("请从编辑器取消导出")},
        {request("abort_export", keep, "camera"), failed("请从编辑器取消导出")},
        {request("abort_export", keep, "nosuch"), failed("未知窗口 nosuch：" + choices)},
        {with_window, failed("请求的 window 不是文本：" + choices)},
        {request("write_export_frame", {{"chunkB64", pngs[1]}}, "recorder"), failed("请从编辑器导出")},
        {request("finish_export", Json::object(), "annotation"), failed("请从编辑器导出")},
        {request("abort_export", {{"keepDestination", "yes"}}), failed(wrong_type)},
        {request("abort_export", {{"keepDestination", 1}}), failed(wrong_type)},
        {request("abort_export", {{"keepDestination", {{"keepDestination", true}}}}), failed(wrong_type)},
        {request("abort_export", {{"keepDestination", Json::array({true})}}), failed(wrong_type)},
        {request("abort_export", "yes"), failed("命令 abort_export 的参数必须是 JSON 对象")},
        {frame(pngs[1]), ok(2)},
        {request("abort_export", keep), ok(nullptr)},
        {request("abort_export", keep), ok(nullptr)},
        {begin("p1", "mp4"), ok(nullptr)},
        {frame(pngs[2]), ok(1)},
        {request("finish_export"), ok(destination.string())},
        // Without keepDestination an abort still forgets a destination chosen but not begun.
        {choose("p1", "mp4"), ok(destination.string())},
        {request("abort_export", keep), ok(nullptr)},
        {request("abort_export", {{"keepDestination", nullptr}}), ok(nullptr)},
        {begin("p1", "mp4"), failed("请先选择导出文件夹")},
    };
    std::vector<Json> requests;
    for (const auto& step : steps) requests.push_back(step.first);
    const auto answers = session(requests, {"--save-as", destination.string(), "--replace", "yes"});
    ASSERT_EQ(answers.size(), steps.size());
    // Requests are cut to 160 characters in the failure text because a frame carries a whole
    // picture as base64.
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(answers[i], steps[i].second) << "step " << i << ": " << to_compact_json(steps[i].first).substr(0, 160);
    // Only the one frame sent after the second begin is in the file; the two frames from before
    // the abort are gone.
    EXPECT_EQ((*stream_of(streams(destination), "video"))["nb_read_packets"], "1");
    EXPECT_TRUE(hidden_files(out()).empty());
}

// The processes whose parent is `pid`, whichever of its threads started them.
std::vector<pid_t> children_of(pid_t pid) {
    // The kernel lists children separately for each thread that started them, so reading only the
    // main thread's list could miss an encoder started by another one.
    std::vector<pid_t> children;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::istringstream in(read_file(task.path() / "children"));
        for (pid_t child; in >> child;) children.push_back(child);
    }
    return children;
}

// A zombie counts as not running: it has exited and only waits for its parent to collect it. The
// state letter stands two characters after the closing parenthesis of the command name; the last
// parenthesis is searched for because the name may contain one itself, as in `42 (a) b) S`.
bool running(pid_t pid) {
    std::error_code ec;
    const std::string stat = fs::exists("/proc/" + std::to_string(pid), ec) ? read_file("/proc/" + std::to_string(pid) + "/stat") : "";
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

TEST_F(ExportCliTest, AStopSignalDuringAnExportEndsItsEncoderAndLeavesNoHiddenFile) {
    make_project("p1", Sound::With);
    const auto frames = png_frames(320, 240, 3);
    const fs::path destination = out() / "clip.mp4";
    // The input has no finish or abort, so the export is still open when the signal comes. It is
    // built once and used again for each of the three signals.
    std::string input = to_compact_json(choose("p1", "mp4")) + "\n" + to_compact_json(begin("p1", "mp4")) + "\n";
    for (const std::string& f : frames) input += to_compact_json(frame(f)) + "\n";
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        auto session = ChildProcess::spawn({"env", "XDG_DATA_HOME=" + data.path().string(), "VORNEL_LOG=", VORNEL_BINARY,
                                            "session", "--save-as", destination.string(), "--replace", "yes"},
                                           {Pipe::Piped, Pipe::Piped, Pipe::Null});
        ASSERT_TRUE(session) << session.error();
        // Holds the session's input open until the end of the round. If it closed earlier, the
        // session could end because its input ran out, and the signal would prove nothing.
        const UniqueFd to_session(session->take_stdin());
        FILE* answers = ::fdopen(session->take_stdout(), "r");
        ASSERT_EQ(write_all(to_session.get(), input), 0);
        // Every request answered (the line stays open): the export runs, mid-way.
        char line[4096];
        // Five answers are due: choose, begin and three frames. Lines carrying an `event` aren't
        // answers and aren't counted. Waiting for all five makes sure that the encoder is running
        // before the signal is sent.
        for (size_t answered = 0; answered < 2 + frames.size() && std::fgets(line, sizeof line, answers);)
            if (!Json::parse(line).contains("event")) ++answered;
        // Collected before the signal, because a dead session's children get a new parent and
        // could no longer be found through its process id.
        const std::vector<pid_t> encoders = children_of(session->pid());
        ASSERT_FALSE(encoders.empty());
        // Without a working file on disk at this point, the check after the signal that none is
        // left would pass without showing anything.
        ASSERT_FALSE(hidden_files(out()).empty());

        ::kill(session->pid(), signal_number);
        // 128 plus the signal's number is what a shell reports for a program ended by a signal:
        // 130 for SIGINT, 143 for SIGTERM.
        EXPECT_EQ(session->wait(), 128 + signal_number);
        std::fclose(answers);
        for (const pid_t encoder : encoders) {
            // Waits up to 50 × 100 ms = 5 s, since the encoder may end slightly after the session.
            // The kill below only keeps a stray process from outliving the test; if the encoder is
            // already gone, it does nothing.
            for (int i = 0; i < 50 && running(encoder); ++i) ::usleep(100'000);
            EXPECT_FALSE(running(encoder)) << "an encoder outlived its session";
            ::kill(encoder, SIGKILL);
        }
        EXPECT_TRUE(hidden_files(out()).empty());
        EXPECT_FALSE(fs::exists(destination));
    }
}

// ---- in the process, with the platform's dialogs and file manager scripted -------------------

TEST_F(ExportCliTest, TheNextDialogStartsInTheLastExportsFolderWhichOpenFolderShows) {
    make_project("p1", Sound::Without);
    const fs::path folder = out() / "first";
    fs::create_directories(folder);
    test::FakeDialogs dialogs;
    test::FakeFileManager files;
    ExportState exports;
    EXPECT_EQ(exports.open_folder(files).error(), "尚未完成导出");

    dialogs.save_answer = std::optional(folder / "clip.gif");
    // Each stage is checked on its own, so a failure points at the choice, the begin, a frame or
    // the finish.
    ASSERT_TRUE(exports.choose_path(dialogs, root(), "p1", "gif"));
    ASSERT_TRUE(exports.begin(root(), BeginExport{"p1", "gif", 320, 240, 30, false}));
    for (const std::string& f : png_frames(320, 240, 4)) ASSERT_TRUE(exports.write_frame(f));
    const auto finished = exports.finish();
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(*finished, folder / "clip.gif");

    ASSERT_TRUE(exports.open_folder(files));
    EXPECT_EQ(files.opened, std::vector<fs::path>{folder});
    // The file manager's own error must reach the caller unchanged.
    files.open_answer = make_error("没有可用的文件管理器");
    EXPECT_EQ(exports.open_folder(files).error(), "没有可用的文件管理器");

    // An optional without a path is a dialog the user cancelled, which is a successful answer with
    // no choice made and not an error. `choose_path` therefore still succeeds, and the folder the
    // dialog was offered can be read from the recorded request.
    dialogs.save_answer = std::optional<fs::path>();
    ASSERT_TRUE(exports.choose_path(dialogs, root(), "p1", "mp4"));
    EXPECT_EQ(dialogs.save_requests.back().start_folder, folder);
    // The start folder is looked at again for each dialog: once it has been deleted, the dialog
    // gets an empty path and no other folder in its place.
    fs::remove_all(folder);
    ASSERT_TRUE(exports.choose_path(dialogs, root(), "p1", "mp4"));
    EXPECT_EQ(dialogs.save_requests.back().start_folder, fs::path()) << "a folder that is gone is no start";
}

// The destination is checked when it is chosen, but the name can come to mean something else while
// frames are rendered. This test makes that change, so only a second check in `finish` can protect
// the recording.
TEST_F(ExportCliTest, AFinishNeverReplacesARecordingTheNameCameToPointAt) {
    make_project("p1", Sound::With);
    const fs::path screen = root() / "p1" / "screen.mp4";
    const std::string screen_bytes = read_file(screen);
    test::FakeDialogs dialogs;
    ExportState exports;
    for (const char* format : {"gif", "mp4"}) {
        SCOPED_TRACE(format);
        const fs::path destination = out() / (std::string("clip.") + format);
        dialogs.save_answer = std::optional(destination);
        ASSERT_TRUE(exports.choose_path(dialogs, root(), "p1", format));
        ASSERT_TRUE(exports.begin(root(), BeginExport{"p1", format, 320, 240, 30, true}));
        for (const std::string& f : png_frames(320, 240, 3)) ASSERT_TRUE(exports.write_frame(f));
        fs::create_symlink(screen, destination);  // while the frames were rendered
        EXPECT_EQ(exports.finish().error(), kOverwritesRecording);
        // Removes the link, not the recording it points to, so that the next round and the check
        // for an empty folder start clean. The same state is used again, so a refused finish must
        // also leave it ready for another export.
        fs::remove(destination);
    }
    EXPECT_EQ(read_file(screen), screen_bytes);
    EXPECT_TRUE(fs::is_empty(out()));
}

}  // namespace
}  // namespace vornel

// ---- frames streamed as JPEG files to the loopback intake ------------------------------------

namespace vornel {
namespace {

using namespace export_fixture;
using test::Client;

// Posts frames to the address that the begin returned. Frames are numbered from 0 in their target,
// and each answer's body is the number taken so far, so frame 0 is answered with 1.
TEST_F(StreamedExportTest, JpegFramesPostedInOrderBecomeTheExportWithItsSound) {
    make_project("p1", Sound::With);
    const fs::path destination = out() / "clip.mp4";
    ExportState exports;
    const IntakeAddress at = begin_streamed(exports, destination);
    const auto frames = jpeg_frames(320, 240, 12);

    Client kept_alive(at.port);
    for (uint64_t i = 0; i < frames.size(); ++i) {
        // Half on one kept-alive connection, half on a new connection each, as a browser may.
        Client fresh(at.port);
        // Frames 0 to 5 use the first connection, which then stays open and idle while each later
        // frame brings its own. The order of frames must therefore be kept across connections and
        // not within one.
        Client& client = i < 6 ? kept_alive : fresh;
        const auto answer = post(client, at, i, frames[i]);
        ASSERT_TRUE(answer) << "frame " << i;
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, std::to_string(i + 1));
        ASSERT_TRUE(answer->field("Access-Control-Allow-Origin"));
        EXPECT_EQ(*answer->field("Access-Control-Allow-Origin"), "*");
    }
    // A streamed export takes frames by one route only. The refused PNG must not disturb it, which
    // the count of 12 packets below confirms.
    EXPECT_EQ(exports.write_frame(base64_encode("png")).error(), "本次导出的帧经由帧流送达，不接受 PNG 帧");

    const auto finished = exports.finish();
    ASSERT_TRUE(finished) << finished.error();
    const Json all = streams(destination);
    const Json* video = stream_of(all, "video");
    ASSERT_TRUE(video && stream_of(all, "audio"));
    EXPECT_EQ((*video)["codec_name"], "h264");
    EXPECT_EQ((*video)["width"], 320);
    EXPECT_EQ((*video)["nb_read_packets"], "12");
    EXPECT_TRUE(hidden_files(out()).empty());
    // The port must stop accepting connections once the export is finished.
    EXPECT_FALSE(Client(at.port).connected()) << "the intake ends with its export";
}

// The second begin is refused before it touches anything of the first: the same address still
// accepts frame 0, and the export can be finished.
TEST_F(StreamedExportTest, ASecondBeginLeavesTheRunningExportTakingFrames) {
    make_project("p1", Sound::Without);
    ExportState exports;
    const IntakeAddress at = begin_streamed(exports, out() / "clip.mp4");
    const std::string jpeg = jpeg_frames(320, 240, 1)[0];
    EXPECT_EQ(exports.begin_streamed(root(), BeginExport{"p1", "mp4", 320, 240, 30, false}).error(), "已有导出正在进行");
    Client client(at.port);
    ASSERT_TRUE(client.connected()) << "the running export's intake is still there";
    const auto answer = post(client, at, 0, jpeg);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    const auto finished = exports.finish();
    ASSERT_TRUE(finished) << finished.error();
}

TEST_F(StreamedExportTest, TheIntakeRefusesWhatIsNotTheNextFrameOfThisExport) {
    make_project("p1", Sound::Without);
    ExportState exports;
    // The small frame limit lets the size check be tested without sending much data, while the
    // 320×240 JPEG frames used below are still accepted.
    const IntakeAddress at = begin_streamed(exports, out() / "clip.gif", FrameIntakeLimits{.max_frame_bytes = 64 * 1024});
    const std::string jpeg = jpeg_frames(320, 240, 1)[0];

    // A client that never finishes its head holds no one else up.
    Client stalled(at.port);
    // This connection stays open with half a request until the test ends, so every answer below is
    // given while it waits.
    ASSERT_TRUE(stalled.send("POST " + at.prefix));

    // Has the same form as a real frame target and differs only in the secret part, so nothing but
    // that part can be the reason for the refusal.
    const std::string other_secret = "/00000000000000000000000000000000/frames/0";
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    // Each request is wrong in one respect and must get the status for it. The oversized one only
    // announces 65537 bytes, one more than allowed, and must be answered from its head alone,
    // because no body follows.
    const std::vector<Case> cases = {
        {"another secret", at.post(other_secret, 0), 404},
        {"another host", "POST " + at.frame_target(0) + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n", 421},
        {"no number", at.post(at.prefix + "x", 0), 404},
        {"GET", "GET " + at.frame_target(0) + " HTTP/1.1\r\nHost: " + at.host + "\r\n\r\n", 405},
        {"no length", "POST " + at.frame_target(0) + " HTTP/1.1\r\nHost: " + at.host + "\r\n\r\n", 411},
        {"chunked", "POST " + at.frame_target(0) + " HTTP/1.1\r\nHost: " + at.host +
                        "\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
        {"too large, body never sent", at.post(at.frame_target(0), 64 * 1024 + 1), 413},
        {"a bad head", "POST\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(at.port);
        ASSERT_TRUE(client.send(c.request));
        const auto answer = client.receive();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        // After a refusal the connection is closed, so leftover bytes of a bad request can't be
        // read as the start of another one.
        EXPECT_TRUE(client.closed_within(std::chrono::seconds(5)));
    }

    Client client(at.port);
    // Frame 3 comes while frame 0 is due. The answer names the number expected, and the two frames
    // accepted below show that none of the refusals moved the count.
    auto answer = post(client, at, 3, jpeg);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 409);
    EXPECT_EQ(answer->body, "导出帧顺序错误：应为第 0 帧");
    for (uint64_t i = 0; i < 2; ++i) {
        Client next(at.port);
        answer = post(next, at, i, jpeg);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200) << answer->body;
    }
    const auto finished = exports.finish();
    ASSERT_TRUE(finished) << finished.error();
    const Json all = streams(out() / "clip.gif");
    const Json* video = stream_of(all, "video");
    ASSERT_TRUE(video);
    EXPECT_EQ((*video)["nb_read_packets"], "1") << "two frames at 30 fps are one at 15";
}

TEST_F(StreamedExportTest, AFrameThatMeetsADeadEncoderIsAnsweredWithItsWords) {
    make_project("p1", Sound::With);
    // Called for the script it puts into the data folder; the state is then given that file as its
    // encoder, so no change to `PATH` is needed in this process.
    fake_ffmpeg_path("echo 编码器崩溃了 >&2\nexit 3");
    ExportState exports(data / "fake-bin" / "ffmpeg");
    const IntakeAddress at = begin_streamed(exports, out() / "clip.webm");
    // Too large for a pipe's buffer, so the write has to meet the encoder's closed end.
    const std::string big(9u << 20, 'x');
    const std::string failure = "写入导出帧失败: " + errno_text(EPIPE) + " | ffmpeg: 编码器崩溃了\n";
    for (uint64_t i = 0; i < 2; ++i) {
        Client client(at.port);
        // Both rounds send frame 0: a frame that couldn't be written isn't counted, so the same
        // number is still due.
        const auto answer = post(client, at, 0, big);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 500);
        EXPECT_EQ(answer->body, failure) << "and again for the frame after";
    }
    // No frame was accepted, so the finish reports that and not the encoder's exit code, unlike
    // the session test, where one small frame had been written first.
    EXPECT_EQ(exports.finish().error(), "没有写入任何帧");
    EXPECT_TRUE(hidden_files(out()).empty());
}

TEST_F(StreamedExportTest, AbortEndsTheIntakeEvenWithAFrameHalfSent) {
    make_project("p1", Sound::With);
    const fs::path destination = out() / "clip.mp4";
    write_file(destination, "old");
    ExportState exports;
    const IntakeAddress at = begin_streamed(exports, destination);
    Client client(at.port);
    // Announces 1,000,000 bytes but sends 1,000, which leaves the intake waiting for the rest. The
    // abort has to break off that wait instead of letting the client hold it up.
    ASSERT_TRUE(client.send(at.post(at.frame_target(0), 1'000'000) + std::string(1000, 'x')));
    exports.abort();
    EXPECT_TRUE(client.closed_within(std::chrono::seconds(5)));
    EXPECT_FALSE(Client(at.port).connected());
    EXPECT_EQ(read_file(destination), "old");
    EXPECT_TRUE(hidden_files(out()).empty());

    // The state is free for the next export, which may stream again.
    const IntakeAddress next = begin_streamed(exports, destination);
    // Each export gets its own prefix, so a late frame meant for the aborted export can't be taken
    // for one of the new export.
    EXPECT_NE(next.prefix, at.prefix);
    exports.abort();
}

}  // namespace
}  // namespace vornel
