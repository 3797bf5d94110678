/*
 * Tests generate_captions from the extracted audio to the saved captions.json, with real ffmpeg
 * and mostly a shell script in place of the speech tool. The fixture gives each test its own
 * projects and a CaptionSetup that would succeed; a test then changes the one part it is about and
 * calls run. Progress is gathered under a mutex, as some tests run the job on a second thread.
 * Those tests use marker files to know how far the tool has got, not fixed delays. The last test
 * runs the real tool.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "base/child_process.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/sha256.h"
#include "core/captions/caption_job.h"
#include "core/projects/library.h"
#include "support/temp_dir.h"

namespace vornel {
namespace {

using namespace std::chrono_literals;
using test::read_file;
using test::write_file;

// Pasted into scripts as a single-quoted printf format, so it must hold no quote, percent sign or
// backslash. The first cue has two lines, to show that they are joined with a space.
constexpr const char* kToolSrt =
    "1\n00:00:00,500 --> 00:00:01,500\nHello\nworld\n\n2\n00:00:01,500 --> 00:00:02,000\n第二句\n";

// Returns void because ASSERT_TRUE needs that. A failure leaves only this helper, not its caller.
void ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {resolve_ffmpeg().string(), "-hide_banner", "-loglevel", "error", "-y"});
    const auto run = run_to_completion(args);
    ASSERT_TRUE(run && run->exit_code == 0) << (run ? run->stderr_text : run.error());
}

std::string sha256_of(const std::string& bytes) {
    Sha256 sha;
    sha.update(bytes);
    return sha.hex_digest();
}

// A projects root with a 2-second recording with sound ("talk") and one without ("silent"), a
// verified stand-in model, and stand-in speech tools written by each test.
class CaptionJob : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Encoded once for the whole suite. Tests get copies, so one that deletes a project does
        // not disturb the next.
        s_media = new test::TempDir();
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                "-t", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                (*s_media / "talk.mp4").string()});
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-t", "2", "-c:v", "libx264", "-preset", "ultrafast",
                "-pix_fmt", "yuv420p", (*s_media / "silent.mp4").string()});
    }
    static void TearDownTestSuite() { delete s_media; }

    CaptionJob() {
        for (const char* id : {"talk", "silent"}) {
            fs::create_directories(root() / id);
            fs::copy_file(*s_media / (std::string(id) + ".mp4"), root() / id / "screen.mp4");
        }
        const std::string model = "a stand-in model";
        write_file(m_dir / "models" / "ggml-small.bin", model);
        m_setup.projects_root = root();
        m_setup.ffmpeg = resolve_ffmpeg();
        m_setup.model_path = m_dir / "models" / "ggml-small.bin";
        // Size and hash come from the same string as the file, so the model check passes until a
        // test changes one of them.
        m_setup.model = {"https://127.0.0.1:9/unused", model.size(), sha256_of(model), {}};
        m_setup.threads = 3;
        // Five minutes whatever the length of the recording, as the second number adds nothing per
        // second of sound.
        m_setup.whisper_limit = {std::chrono::minutes(5), 0.0};
    }

    fs::path root() const { return m_dir / "projects"; }

    // A shell script as the speech tool: it records its arguments, keeps a copy of the WAV it was
    // given, learns the output base from "-of", then runs `body`.
    void stand_in(const std::string& body) {
        const fs::path tool = m_dir / "tools" / "whisper-cli";
        // The arguments are saved before the loop because shift uses them up. The body comes last,
        // so it can write its result to "$of.srt".
        write_file(tool, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (m_dir / "args").string() +
                             "'\nwhile [ $# -gt 0 ]; do case \"$1\" in -of) of=\"$2\";; -f) cp \"$2\" '" +
                             (m_dir / "given.wav").string() + "';; esac; shift; done\n" + body + "\n");
        ::chmod(tool.c_str(), 0755);
        m_setup.whisper = tool;
    }

    Result<std::vector<CaptionCue>> run(const std::string& id = "talk") {
        return generate_captions(id, m_setup, [this](std::string_view phase, double progress) {
            std::lock_guard lock(m_mutex);
            m_phases.push_back(std::string(phase) + " " + std::to_string(progress));
        });
    }
    std::vector<std::string> phases() {
        std::lock_guard lock(m_mutex);
        // Empties the list as well, so the next call sees only phases reported since this one.
        return std::exchange(m_phases, {});
    }
    // Only what the recording came with is left in its folder.
    void expect_only_video_left(const std::string& id = "talk") {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root() / id)) names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"screen.mp4"});
    }
    // Waits for the stand-in to have started, with no deadline of its own: ctest's ends a hang.
    void wait_for(const fs::path& file) {
        while (!fs::exists(file)) std::this_thread::sleep_for(10ms);
    }

    static test::TempDir* s_media;
    test::TempDir m_dir;
    CaptionSetup m_setup;
    std::mutex m_mutex;
    std::vector<std::string> m_phases;
};

test::TempDir* CaptionJob::s_media = nullptr;

TEST_F(CaptionJob, WritesTheToolsCuesToCaptionsJsonWithProgressInPhaseOrder) {
    // Writes to the base given with "-of" plus ".srt", which is where the job looks for the
    // result.
    stand_in(std::string("printf '") + kToolSrt + "' > \"$of.srt\"");
    const auto cues = run();
    ASSERT_TRUE(cues) << cues.error();
    ASSERT_EQ(cues->size(), 2u);
    EXPECT_EQ((*cues)[0].text, "Hello world");
    EXPECT_EQ((*cues)[1].start, 1.5);
    EXPECT_EQ((*cues)[1].text, "第二句");
    EXPECT_EQ(read_file(root() / "talk" / "captions.json"), to_pretty_json(captions_json(*cues)));
    // The numbers have six decimals because run formats them with std::to_string: 0.05 becomes
    // "0.050000".
    EXPECT_EQ(phases(), (std::vector<std::string>{"extracting 0.050000", "verifying 0.000000", "transcribing 0.100000",
                                                  "parsing 0.950000", "done 1.000000"}));

    // The tool's arguments, in order, and the audio it was given: 16 kHz mono 16-bit PCM.
    const fs::path dir = root() / "talk";
    EXPECT_EQ(read_file(m_dir / "args"), "-m\n" + m_setup.model_path.string() + "\n-f\n" + (dir / "captions-audio.wav").string() +
                                             "\n-osrt\n-of\n" + (dir / "captions").string() + "\n-l\nauto\n-np\n-t\n3\n");
    const auto probe = run_to_completion({resolve_ffprobe().string(), "-v", "error", "-show_entries",
                                          "stream=codec_name,sample_rate,channels", "-of", "csv=p=0",
                                          (m_dir / "given.wav").string()});
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->stdout_text, "pcm_s16le,16000,1\n");
    // The WAV and the SRT are gone, and no temporary file is left.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"captions.json", "screen.mp4"}));

    // An SRT with no cues gives [] and an empty list, over the old file.
    stand_in("printf 'nothing here\\n' > \"$of.srt\"");
    const auto none = run();
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(read_file(dir / "captions.json"), "[]");
}

TEST_F(CaptionJob, ToolFailuresBecomeMessagesAndWriteNoCaptions) {
    struct Case {
        const char* name;
        std::string body;
        std::string message;
    };
    // The message takes the last line of stderr that is not blank, without its line ending:
    // "noise", "bad input\r" and an empty line give "bad input". With no such line it falls back
    // to a fixed text. The last two cases exit with 0 and fail only when the SRT is read, so a
    // good exit code alone is not enough.
    const Case cases[] = {
        {"one line of error", "echo 'error: failed to load model' >&2; exit 1", "whisper-cli 运行失败: error: failed to load model"},
        {"CRLF and blank lines after it", "printf 'noise\\nbad input\\r\\n\\n' >&2; exit 2", "whisper-cli 运行失败: bad input"},
        {"nothing on stderr", "exit 1", "whisper-cli 运行失败: 未知错误"},
        {"megabytes of stderr", "head -c 5000000 /dev/zero | tr '\\0' 'x' >&2; printf '\\nthe end\\n' >&2; exit 1",
         "whisper-cli 运行失败: the end"},
        {"no SRT", "exit 0", "读取 SRT 失败: No such file or directory (os error 2)"},
        {"an SRT that is no UTF-8", "printf '1\\n00:00:00,000 --> 00:00:01,000\\n\\377\\376\\n' > \"$of.srt\"",
         "读取 SRT 失败: 不是有效的 UTF-8 文本"},
    };
    for (const Case& c : cases) {
        stand_in(c.body);
        const auto failed = run();
        ASSERT_FALSE(failed) << c.name;
        EXPECT_EQ(failed.error(), c.message) << c.name;
        EXPECT_FALSE(fs::exists(root() / "talk" / "captions.json")) << c.name;
        EXPECT_FALSE(fs::exists(root() / "talk" / "captions-audio.wav")) << c.name;
        // A leftover SRT could pass for the output of the next case. Removing one that does not
        // exist is no error.
        fs::remove(root() / "talk" / "captions.srt");
    }
    stand_in("exit 0");
    // Set after stand_in, which would otherwise point the set-up at its own script. Only the start
    // of the message is compared, as the rest is the reason the start failed.
    m_setup.whisper = m_dir / "tools" / "missing-whisper";
    const auto unstartable = run();
    ASSERT_FALSE(unstartable);
    EXPECT_TRUE(unstartable.error().starts_with("启动 whisper-cli 失败: ")) << unstartable.error();
}

TEST_F(CaptionJob, AToolThatHangsIsStoppedAfterTheTimeLimit) {
    // The shell starts a child and waits for it, so the stop has to cope with a process that the
    // tool itself started.
    stand_in("sleep 600 & wait");
    m_setup.whisper_limit = {std::chrono::seconds(1), 0.0};
    const auto hung = run();
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error(), "whisper-cli 运行超时（超过 1 秒），已停止");
    expect_only_video_left();
    // The limit grows with the recording: 2 s of sound at 30 s per second is a minute more.
    EXPECT_EQ(ToolTimeLimit({std::chrono::seconds(1), 30.0}).for_length(2.0), std::chrono::seconds(61));
}

TEST_F(CaptionJob, ProjectsThatCannotBeCaptioned) {
    stand_in("exit 0");
    const auto silent = run("silent");
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), "无法抽取音轨（该录制可能没有声音，无法生成字幕）");
    expect_only_video_left("silent");
    // The job ended during extraction: the model was not checked and the tool not run.
    EXPECT_EQ(phases(), std::vector<std::string>{"extracting 0.050000"});

    EXPECT_EQ(run("nobody").error(), "项目不存在");
    // An id that climbs out of the projects root gets the same answer as an unknown one.
    EXPECT_EQ(run("../talk").error(), "项目不存在");
    fs::create_directories(root() / "empty");
    EXPECT_EQ(run("empty").error(), "项目没有视频文件");
    // With no tool set, the message has to help the user: it names both the program and the
    // variable that can point to it.
    m_setup.whisper.reset();
    EXPECT_TRUE(run("talk").error().starts_with("未找到 whisper-cli。")) << run("talk").error();
    EXPECT_NE(run("talk").error().find("vornel-whisper"), std::string::npos);
    EXPECT_NE(run("talk").error().find("WHISPER_CPP_PATH"), std::string::npos);

    // A model that fails its check ends the job; the extracted audio stays, as a later job redoes it.
    stand_in("exit 0");
    // Has the length of a real SHA-256 in hex, and the size still matches, so it is the hash
    // comparison that fails.
    m_setup.model.sha256 = std::string(64, 'f');
    EXPECT_EQ(run().error(), "现有字幕模型校验失败，请移除损坏模型后重新下载");
    EXPECT_FALSE(fs::exists(root() / "talk" / "captions.json"));
}

TEST_F(CaptionJob, OneJobAtATimeAndADeletedProjectGetsNothingWritten) {
    const fs::path started = m_dir / "started", gate = m_dir / "gate";
    // Holds the first job inside its tool until the test writes the gate file, which fixes the
    // order of the steps below.
    stand_in("touch '" + started.string() + "'; while [ ! -e '" + gate.string() + "' ]; do sleep 0.02; done; printf '" +
             kToolSrt + "' > \"$of.srt\"");
    auto first = std::async(std::launch::async, [&] { return run(); });
    // Without this wait the second job could start first and take the only place.
    wait_for(started);
    // Another project is refused as well: the limit covers all jobs, not one for each project.
    const auto second = run("silent");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "已有字幕任务正在进行，请等待完成后再试");

    // The library deletes the project while its tool runs.
    ASSERT_TRUE(delete_project(root(), "talk"));
    // Opened only after the deletion, so the tool ends when its project folder is already gone.
    write_file(gate, "");
    const auto deleted = first.get();
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), "项目已被删除，字幕未保存");
    // Saving must not bring the deleted folder back.
    EXPECT_FALSE(fs::exists(root() / "talk"));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root())) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"silent"});

    // After the first ends, a new job starts normally.
    fs::remove(started);
    const auto next = run("silent");
    // The missing audio track is the expected end here. Getting that far shows that the first job
    // gave up its place, even though it failed.
    EXPECT_EQ(next.error(), "无法抽取音轨（该录制可能没有声音，无法生成字幕）");
}

TEST_F(CaptionJob, TheProgramClosingEndsARunningJobAtOnce) {
    const fs::path started = m_dir / "started";
    stand_in("touch '" + started.string() + "'; sleep 600");
    std::atomic<bool> closing{false};
    // The job reads the flag through this pointer. The flag is declared before the future, whose
    // destructor waits for the job, so it outlives the job even if the test returns early.
    m_setup.stop = &closing;
    auto job = std::async(std::launch::async, [&] { return run(); });
    wait_for(started);
    // Set only once the tool is running, so this tests interrupting it and not a refusal to start.
    closing = true;
    const auto stopped = job.get();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "程序正在退出，字幕任务已停止");
    expect_only_video_left();
    // The flag stays set, so a new job is turned away with the same message.
    EXPECT_EQ(run().error(), "程序正在退出，字幕任务已停止");
}

// The speech tool the set-up built, beside the program.
fs::path built_whisper() { return fs::path(VORNEL_BINARY).parent_path() / "vornel-whisper"; }

TEST_F(CaptionJob, TheBuiltToolRunsWithTheseArguments) {
    // A missing tool fails the test instead of skipping it.
    ASSERT_TRUE(fs::is_regular_file(built_whisper())) << built_whisper() << " is missing: scripts/build.sh builds it";
    m_setup.whisper = built_whisper();
    m_setup.threads = 2;
    // A file that passes the job's check but is no model: the tool's own failure comes through.
    const auto refused = run();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "whisper-cli 运行失败: error: failed to initialize whisper context");
    expect_only_video_left();

    // A model of random weights in ggml's format: the tool recognises nonsense, and its SRT is read.
    const fs::path model = m_dir / "random-model.bin";
    const auto written = run_to_completion(
        {"python3", std::string(VORNEL_SOURCE_DIR) + "/tests/support/write_random_whisper_model.py", model.string()});
    ASSERT_TRUE(written && written->exit_code == 0) << (written ? written->stderr_text : written.error());
    const std::string bytes = read_file(model);
    m_setup.model_path = model;
    // Size and hash must follow the new file, or the job's own check would refuse it before the
    // tool ran.
    m_setup.model.size = bytes.size();
    m_setup.model.sha256 = sha256_of(bytes);
    const auto cues = run();
    ASSERT_TRUE(cues) << cues.error();
    EXPECT_EQ(read_file(root() / "talk" / "captions.json"), to_pretty_json(captions_json(*cues)));
    // Random weights give no predictable text, and perhaps no cues, so only the times are checked.
    // The upper bound is 30 s and not the recording's 2 s because Whisper works on windows of 30
    // s.
    for (const CaptionCue& cue : *cues) {
        EXPECT_GE(cue.start, 0.0);
        EXPECT_LE(cue.end, 30.0);
    }
    // The list still holds the refused run's phases, so only its last entry is compared.
    EXPECT_EQ(phases().back(), "done 1.000000");
}

}  // namespace
}  // namespace vornel
