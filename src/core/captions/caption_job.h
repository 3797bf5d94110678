#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/captions/caption_cues.h"
#include "core/captions/caption_model.h"

namespace vornel {

namespace fs = std::filesystem;

// A child that runs past base + per_second × the recording's length is killed: a tool that hangs
// must not hold the one caption job forever.
struct ToolTimeLimit {
    std::chrono::milliseconds base{std::chrono::minutes(10)};
    double per_second = 4.0;

    std::chrono::milliseconds for_length(double seconds) const;
};

// Everything a caption job takes from outside; caption_setup() gives the real one.
struct CaptionSetup {
    fs::path projects_root;
    std::optional<fs::path> whisper;  // nothing: the tool was not found
    fs::path ffmpeg;
    fs::path model_path;
    CaptionModelSource model;
    unsigned threads = 1;
    ToolTimeLimit whisper_limit;                                   // by the length of the extracted sound
    ToolTimeLimit extract_limit{std::chrono::minutes(10), 1.0};    // by the recording's length
    // Set when the program closes: a running tool is killed and the job ends at once.
    const std::atomic<bool>* stop = nullptr;
};

// The projects root, the tools found now, the model's place and source, the cores this process
// may use (at most 8), and the program's stop flag. Thread-safe.
CaptionSetup caption_setup(const std::atomic<bool>* stop = nullptr);

using CaptionProgressSink = std::function<void(std::string_view phase, double progress)>;

inline constexpr std::string_view kCaptionsBusy = "已有字幕任务正在进行，请等待完成后再试";
inline constexpr std::string_view kProjectDeletedDuringCaptions = "项目已被删除，字幕未保存";
inline constexpr std::string_view kCaptionsStopped = "程序正在退出，字幕任务已停止";

// The whole caption job for one project: FFmpeg extracts 16 kHz mono WAV, the model is made sure
// of, whisper-cli writes an SRT, its cues go into "captions.json" (under the project's lock) and
// are returned. One job at a time in the process; a second is refused at once. Blocking: call
// from a worker. Progress is reported on the calling thread.
Result<std::vector<CaptionCue>> generate_captions(std::string_view project_id, const CaptionSetup& setup,
                                                  const CaptionProgressSink& progress);

}  // namespace vornel
