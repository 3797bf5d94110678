/*
 * Runs a caption job from a recorded video to a saved list of cues. generate_captions checks the
 * project, the tool and the stop flag, takes the process-wide busy flag and calls run_job, which
 * extracts the sound, makes sure of the model, runs whisper-cli, parses its SRT and saves the cues
 * under the project's lock. Between steps run_job looks again at the stop flag and at the project
 * folder, since both can change while a child process runs.
 */
#include "core/captions/caption_job.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "base/child_process.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/captions/whisper_tool.h"
#include "core/projects/project_files.h"
#include "core/projects/project_store.h"

namespace vornel {

namespace {

constexpr std::string_view kNoWhisper =
    "未找到 whisper-cli。请用 scripts/build.sh 构建随程序提供的 vornel-whisper（放在程序旁边），"
    "或设置 WHISPER_CPP_PATH 环境变量指向 whisper-cli 或它所在的文件夹，或把 whisper-cli 放到 PATH 上";
constexpr std::string_view kNoSound = "无法抽取音轨（该录制可能没有声音，无法生成字幕）";
// 16 kHz, one channel, 16-bit samples.
constexpr double kWavBytesPerSecond = 32000.0;
// An SRT of many hours is a few megabytes.
constexpr uint64_t kMaxSrtBytes = 64u << 20;

std::atomic<bool> g_captions_busy{false};

// Clears the busy flag however the job ends.
class BusyFlag {
public:
    BusyFlag() = default;
    bool acquire() {
        bool expected = false;
        // Test and set are one atomic step, so of two threads arriving together just one gets
        // true. `m_held` keeps a refused job's destructor from clearing the running job's flag.
        m_held = g_captions_busy.compare_exchange_strong(expected, true);
        return m_held;
    }
    ~BusyFlag() {
        if (m_held) g_captions_busy = false;
    }

private:
    bool m_held = false;
};

// The project folder as it was when the job began: a delete moves it away (or a new folder
// takes its name), and the job must then stop and write nothing.
class PinnedFolder {
public:
    // lstat does not follow links, so a link put in the folder's place is seen as a link and fails
    // the directory test below. If this first call fails, still_there() answers false from then
    // on.
    explicit PinnedFolder(fs::path dir) : m_dir(std::move(dir)) { m_present = ::lstat(m_dir.c_str(), &m_info) == 0; }
    bool still_there() const {
        struct stat now {};
        return m_present && ::lstat(m_dir.c_str(), &now) == 0 && S_ISDIR(now.st_mode) && same_file(now, m_info);
    }

private:
    fs::path m_dir;
    struct stat m_info {};
    bool m_present = false;
};

// The last line of the tool's error output that holds anything, without its line end.
std::string last_line(std::string_view text) {
    // Works backwards, cutting one line off the end each time: "error: x" followed by two line
    // feeds gives two blank lines first, then "error: x".
    while (!text.empty()) {
        const size_t feed = text.rfind('\n');
        std::string_view line = feed == std::string_view::npos ? text : text.substr(feed + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!is_blank(line)) return std::string(line);
        if (feed == std::string_view::npos) break;
        text = text.substr(0, feed);
    }
    return "未知错误";
}

std::string seconds_text(std::chrono::milliseconds limit) {
    // Rounds up to whole seconds: 1500 ms gives 2499 / 1000 = 2, and 2000 ms stays 2.
    return std::to_string((limit.count() + 999) / 1000);
}

double recording_seconds(const fs::path& dir) {
    const auto manifest = read_manifest(dir / project_files::kManifest);
    // An unreadable manifest or a length that is not finite counts as 0, which leaves the
    // extraction its base time limit.
    return manifest && std::isfinite(manifest->capture.duration_secs) ? std::max(0.0, manifest->capture.duration_secs) : 0.0;
}

double wav_seconds(const fs::path& wav) {
    std::error_code ec;
    const auto size = fs::file_size(wav, ec);
    // 960000 bytes make 30 seconds. A file whose size cannot be read counts as 0 seconds.
    return ec ? 0.0 : static_cast<double>(size) / kWavBytesPerSecond;
}

Result<std::vector<CaptionCue>> run_job(const fs::path& dir, const fs::path& whisper, const CaptionSetup& setup,
                                        const CaptionProgressSink& progress) {
    // Taken before the first child starts, so that each later check compares with the folder the
    // job began with.
    const PinnedFolder folder(dir);
    const fs::path video = dir / project_files::kScreenVideo;
    const fs::path audio = dir / "captions-audio.wav";
    const fs::path srt = dir / "captions.srt";
    const fs::path output_base = dir / "captions";
    // What the job wrote went with the folder; nothing is written after.
    const auto deleted = [] { return make_error(std::string(kProjectDeletedDuringCaptions)); };
    const auto stopping = [&] { return setup.stop && setup.stop->load(); };
    const auto stopped = [&] {
        remove_quietly(audio);
        remove_quietly(srt);
        return make_error(std::string(kCaptionsStopped));
    };

    progress("extracting", 0.05);
    // "-y" lets FFmpeg overwrite a WAV left by an earlier run. The rate, channel count and sample
    // format given here must agree with kWavBytesPerSecond, from which the transcription's time
    // limit is worked out.
    const auto extracted = run_with_time_limit(
        {setup.ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-y", "-i", video.string(), "-vn", "-ar", "16000",
         "-ac", "1", "-c:a", "pcm_s16le", audio.string()},
        setup.extract_limit.for_length(recording_seconds(dir)), setup.stop);
    // Asked before the result is judged: a tool killed by the stop flag would otherwise be
    // reported as a recording without sound.
    if (stopping()) return stopped();
    if (!extracted || extracted->exit_code != 0 || extracted->timed_out) {
        remove_quietly(audio);
        // A vanished folder makes the extraction fail too, so deletion is ruled out before the
        // sound is blamed.
        if (!folder.still_there()) return deleted();
        return make_error(std::string(kNoSound));
    }
    if (!folder.still_there()) return deleted();

    auto model_found = ensure_caption_model(setup.model_path, setup.model, progress);
    if (stopping()) return stopped();
    const fs::path model = TRY(std::move(model_found));
    if (!folder.still_there()) return deleted();

    progress("transcribing", 0.1);
    const auto limit = setup.whisper_limit.for_length(wav_seconds(audio));
    // "-of" takes a path without its extension and whisper-cli adds ".srt" itself, so
    // `output_base` and `srt` must keep the same stem.
    const auto transcribed = run_with_time_limit(
        {whisper.string(), "-m", model.string(), "-f", audio.string(), "-osrt", "-of", output_base.string(), "-l", "auto",
         "-np", "-t", std::to_string(setup.threads)},
        limit, setup.stop);
    if (!transcribed) return prefixed("启动 whisper-cli 失败: ", transcribed.error());
    if (stopping()) return stopped();
    remove_quietly(audio);
    if (!folder.still_there()) return deleted();
    if (transcribed->timed_out) {
        remove_quietly(srt);
        return make_error("whisper-cli 运行超时（超过 " + seconds_text(limit) + " 秒），已停止");
    }
    if (transcribed->exit_code != 0) return prefixed("whisper-cli 运行失败: ", last_line(transcribed->stderr_text));

    progress("parsing", 0.95);
    const auto text = read_text_file(srt, kMaxSrtBytes);
    if (!text) return prefixed("读取 SRT 失败: ", text.error());
    // Sanitising alters a text that is not valid UTF-8, so any difference means the tool's output
    // cannot go into JSON as it is.
    if (sanitize_utf8(*text) != *text) return make_error("读取 SRT 失败: 不是有效的 UTF-8 文本");
    std::vector<CaptionCue> cues = parse_srt(*text);

    {
        // The project's one writer while the file goes in; a delete that came first has taken the
        // folder away, and nothing is written.
        auto lock = lock_project_folder(dir);
        // The folder is looked at again with the lock held, because a delete could come between an
        // earlier check and the lock.
        if (!lock || !folder.still_there()) return deleted();
        if (Status written = replace_file(dir / project_files::kCaptions, to_pretty_json(captions_json(cues))); !written)
            return prefixed("写 captions.json 失败: ", written.error());
    }
    remove_quietly(srt);
    progress("done", 1.0);
    log::info(targets::captions, "字幕生成完成: " + std::to_string(cues.size()) + " 条");
    return cues;
}

unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the cores this process may run on, not those the machine has. A
    // failed call counts as one core, and 16 cores give 8.
    const int count = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return static_cast<unsigned>(std::clamp(count, 1, 8));
}

}  // namespace

std::chrono::milliseconds ToolTimeLimit::for_length(double seconds) const {
    // With 4.0 per second, 60 seconds of sound add 240 seconds to the base. A zero, negative or
    // non-finite length adds nothing, and the cap keeps the cast to an integer in range.
    const double extra_ms = std::isfinite(seconds) && seconds > 0 ? seconds * per_second * 1000.0 : 0.0;
    return base + std::chrono::milliseconds(static_cast<int64_t>(std::min(extra_ms, 1e12)));
}

CaptionSetup caption_setup(const std::atomic<bool>* stop) {
    // These values go in by position, so they must follow the order of CaptionSetup's fields. The
    // time limits are not listed and keep their defaults.
    CaptionSetup setup{projects_root(), find_whisper_cli(), resolve_ffmpeg(), caption_model_path(), caption_model_source(),
                       usable_cores()};
    setup.stop = stop;
    return setup;
}

Result<std::vector<CaptionCue>> generate_captions(std::string_view project_id, const CaptionSetup& setup,
                                                  const CaptionProgressSink& progress) {
    const auto dir = resolve_project_dir_in(setup.projects_root, project_id);
    if (!dir) return make_error(std::string(kProjectNotFound));
    std::error_code ec;
    if (!fs::is_regular_file(*dir / project_files::kScreenVideo, ec)) return make_error("项目没有视频文件");
    if (!setup.whisper) return make_error(std::string(kNoWhisper));
    if (setup.stop && setup.stop->load()) return make_error(std::string(kCaptionsStopped));
    // Taken after the checks above, so a project without a video gets its own error even while
    // another job runs. The destructor frees the flag on every way out, exceptions included.
    BusyFlag busy;
    if (!busy.acquire()) return make_error(std::string(kCaptionsBusy));
    try {
        return run_job(*dir, *setup.whisper, setup, progress);
    } catch (const std::exception& failure) {
        return prefixed("字幕任务未能完成: ", failure.what());
    }
}

}  // namespace vornel
