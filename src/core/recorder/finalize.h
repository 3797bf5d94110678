#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "base/result.h"
#include "core/recorder/recorder_types.h"
#include "core/recorder/recording_backend.h"

// The end of a recording: the stopped pieces' results become a finished project folder.
//
//   join encoder ─▶ cursor.json ─▶ mix system.pcm/mic.pcm into screen.mp4 ─▶ camera.webm → camera.mp4
//                 ─▶ project.json ─▶ "vornel-thumb": thumbnail.jpg (waited for ≤ 5 s) ─▶ on_done(failure or nothing)
//
// Every step after the encoder is best effort: a failure is logged and leaves the files it
// worked on in place, so the raw recording is never lost. Only a failed encoder fails the
// recording, and then no manifest is written.
namespace vornel::recorder {

// The ffprobe facts of a video file.
struct ProbeResult {
    double video_duration = 0;   // seconds, positive and finite
    uint64_t video_frames = 0;   // positive
    bool has_audio = false;
    bool audio_duration_valid = false;
    double audio_duration = 0;   // meaningful only when valid
};

// Runs ffprobe on `path`. An unreadable timeline is the Encoder error
// "无法确认完整视频时间轴，保留原文件：{path}". Thread-safe.
Result<ProbeResult> probe_video(const fs::path& path, const fs::path& ffprobe = resolve_ffprobe());
// The JSON answer of "-show_entries stream=codec_type,duration,nb_frames -of json".
Result<ProbeResult> parse_probe_output(std::string_view json_text, const fs::path& path);

// "[0:a:0]apad=whole_dur=D,atrim=duration=D[audio0];…[audio0]…amix=…[aout]" for the inputs
// `inputs` (0 is the video's own sound, 1… the PCM tracks), each padded or cut to the video's
// duration.
std::string audio_mix_filter(const std::vector<size_t>& inputs, double video_duration_secs);

// Where the media tools are and how long the camera clip may take to land.
struct FinalizeTools {
    fs::path ffmpeg = resolve_ffmpeg();
    fs::path ffprobe = resolve_ffprobe();
    std::chrono::milliseconds camera_wait{15'000};
    // The library reloads as soon as the recording is done; its card should find the poster.
    std::chrono::milliseconds thumbnail_wait{5'000};
};

// The work of the "vornel-finalize" thread, on the caller's thread: join the encoder, then
// cursor track, audio mix, camera clip, manifest and thumbnail (started on the detached thread
// "vornel-thumb"), and last `request.on_done` with the failure's displayed text, or nothing.
// The caller's controller lock is taken only inside on_done, where the phase is set and the
// state is broadcast; the manifest is therefore written just before that lock, not under it,
// which changes nothing a page can see: the controller stays in "finalizing" until on_done.
void finalize_recording(FinalizeRequest request, const FinalizeTools& tools = {});

// The library's poster picture, made on the detached thread "vornel-thumb" and moved into place
// whole. Waits for it at most `wait`; a slower one still lands later. Its outcome is ignored.
void start_thumbnail(const fs::path& ffmpeg, const fs::path& project_dir, std::chrono::milliseconds wait);

}  // namespace vornel::recorder
