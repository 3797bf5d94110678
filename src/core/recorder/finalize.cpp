/*
 * Turns the results of a stopped recording into a finished project folder. finalize_recording
 * drives the helpers in a fixed order on the calling thread: the encoder's outcome names the video
 * and its frame counts, the audio mix then replaces that video, and the manifest records what the
 * earlier steps returned or left on disk. The mix, the camera clip and the thumbnail are each
 * written under a temporary name in the same folder and renamed on success, so a half-written
 * result does not take the final name. Probing supplies the duration that the mix filter pads to
 * and the baseline its result is checked against.
 */
#include "core/recorder/finalize.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <system_error>
#include <thread>

#include "base/child_process.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "base/worker_pool.h"
#include "core/projects/project_files.h"
#include "core/projects/project_store.h"
#include "core/recorder/cursor_track.h"

namespace vornel::recorder {

namespace {

using namespace std::chrono_literals;

// Files this small hold no usable media: a PCM track of at most this many bytes is not mixed,
// a camera clip below it is discarded.
constexpr uint64_t kMinMediaBytes = 1024;
constexpr auto kCameraPoll = 50ms;
// Both tolerances are in seconds. A frame at 30 fps lasts about 0.033, so 0.001 catches a shift of
// even one frame. Sound gets more room because AAC is stored in blocks of 1024 samples, about
// 0.021 at 48 kHz.
constexpr double kMixVideoTolerance = 0.001;
constexpr double kMixAudioTolerance = 0.05;

Error encoder_error(const std::string& detail) { return recorder_error(ErrorKind::Encoder, detail); }
Error io_failure(const std::string& detail) { return recorder_error(ErrorKind::Other, "IO 错误: " + detail); }

// The error_code overload keeps a missing or unreachable path from throwing; it counts as not
// regular.
bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The whole text must be the number; JSON strings from ffprobe carry no white space.
std::optional<double> parse_double(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return parse_whole_number<double>(value.get_ref<const std::string&>());
}

std::optional<uint64_t> parse_count(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return parse_whole_number<uint64_t>(value.get_ref<const std::string&>());
}

// The result points into `streams`, so it is valid only as long as that document lives. Null means
// no stream of this type.
const Json* first_stream_of(const Json& streams, std::string_view type) {
    for (const auto& stream : streams) {
        if (stream.is_object() && stream.contains("codec_type") && stream["codec_type"] == type) return &stream;
    }
    return nullptr;
}

std::string fixed_nine(double secs) {
    // Room for every digit of any double (up to 309 before the point): a shorter buffer would
    // cut a huge duration into a smaller number.
    char text[400];
    // The result's error code needs no check: a sign, 309 digits, the point and 9 decimals fit in
    // 400 characters. Unlike printf, to_chars ignores the locale, so the filter gets a point and
    // not a comma: 10 becomes "10.000000000".
    const auto written = std::to_chars(text, text + sizeof text, secs, std::chars_format::fixed, 9);
    return std::string(text, written.ptr);
}

// A missing joiner and a joiner that throws both become an ordinary encoder error, so
// finalize_recording can still report the failure through on_done.
Result<EncodeOutcome> join_encoder(FinalizeRequest& request) {
    if (!request.join_encoder) return encoder_error("编码线程异常终止");
    try {
        return request.join_encoder();
    } catch (...) {
        return encoder_error("编码线程异常终止");
    }
}

// ---- A: cursor track ----

void write_cursor_file(const FinalizeRequest& request) {
    // Without cursor samples no file is written, and build_manifest, which looks for the file
    // itself, then records that there is no cursor track.
    if (!request.cursor) return;
    const CursorTrack track{request.capture.rect, request.capture.scale, *request.cursor};
    if (Status written = write_cursor_json(request.project_dir / project_files::kCursorTrack, track); !written)
        log::warn(targets::recorder, "写入 cursor.json 失败: " + written.error());
}

// ---- B: audio mix ----

std::vector<AudioTrack> mixable_tracks(const std::vector<AudioTrack>& tracks) {
    std::vector<AudioTrack> kept;
    for (const auto& track : tracks) {
        std::error_code ec;
        if (!is_regular(track.path)) continue;
        const auto size = fs::file_size(track.path, ec);
        // `ec` must be tested as well: on failure file_size returns the largest possible value,
        // which would pass the size test. A track of exactly 1024 bytes is left out, one of 1025
        // is kept.
        if (!ec && size > kMinMediaBytes) kept.push_back(track);
    }
    return kept;
}

// The mixed file must keep the video's timeline exactly and carry sound as long as the video.
bool mix_keeps_timeline(const ProbeResult& input, const ProbeResult& mixed) {
    // The frame count must match exactly because the video stream is copied, not encoded again.
    // The sound is measured against the input video's duration: for a 10 s video, 10.04 s of sound
    // passes and 9.94 s fails.
    return mixed.video_frames == input.video_frames &&
           std::fabs(mixed.video_duration - input.video_duration) <= kMixVideoTolerance && mixed.has_audio &&
           mixed.audio_duration_valid && std::fabs(mixed.audio_duration - input.video_duration) <= kMixAudioTolerance;
}

Status mix_into(const fs::path& screen, const fs::path& mixed_path, const std::vector<AudioTrack>& tracks,
                const FinalizeTools& tools) {
    // Probed before the mix, since its duration shapes the filter and its facts are the baseline
    // for the check afterwards. An unreadable video ends the mix here, with the files untouched.
    const ProbeResult input = TRY(probe_video(screen, tools.ffprobe));

    // These numbers are FFmpeg's input indexes and must follow the order of the "-i" options
    // below: 0 is the video, k the k-th PCM track. With two tracks the list is {1, 2}, or {0, 1,
    // 2} when the video already has sound.
    std::vector<size_t> inputs;
    if (input.has_audio) inputs.push_back(0);
    for (size_t k = 1; k <= tracks.size(); ++k) inputs.push_back(k);

    std::vector<std::string> argv = {tools.ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-y", "-i",
                                     screen.string()};
    for (const auto& track : tracks) {
        // Raw PCM has no header, so format, rate and channels have to be stated, and before the
        // "-i" they belong to: FFmpeg applies input options to the next input.
        argv.insert(argv.end(), {"-f", "f32le", "-ar", std::to_string(track.sample_rate), "-ac",
                                 std::to_string(track.channels), "-i", track.path.string()});
    }
    argv.insert(argv.end(), {"-filter_complex", audio_mix_filter(inputs, input.video_duration), "-map", "0:v:0",
                             "-map", "[aout]", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", "-movflags",
                             "+faststart", mixed_path.string()});
    const auto run = run_to_completion(argv);
    if (!run) return io_failure(run.error());
    if (run->exit_code != 0) return encoder_error("音轨混流失败，保留原始视频和 PCM：" + run->stderr_text);

    // An exit code of 0 does not prove that the timeline survived, so the new file is measured
    // before it may replace the only copy of the video.
    const ProbeResult mixed = TRY(probe_video(mixed_path, tools.ffprobe));
    if (!mix_keeps_timeline(input, mixed)) return encoder_error("混流结果改变了视频时间轴，保留原始文件");

    std::error_code ec;
    fs::rename(mixed_path, screen, ec);
    if (ec) return io_failure(io_error_text(ec));
    // Until the rename has succeeded the PCM files are the separate copy of the sound, so they are
    // removed only after it.
    for (const auto& track : tracks) remove_quietly(track.path);
    return {};
}

// True when the recorded sound is now in "screen.mp4". On any failure the PCM files stay.
bool mix_audio(const fs::path& screen, const std::vector<AudioTrack>& tracks, const FinalizeTools& tools) {
    const auto kept = mixable_tracks(tracks);
    if (kept.empty()) return false;
    // "screen.mp4" gives "screen.audiomux.mp4": the same folder, so the rename stays within one
    // file system, and still ending in .mp4, from which FFmpeg picks the container.
    const fs::path mixed_path = fs::path(screen).replace_extension("audiomux.mp4");
    if (Status mixed = mix_into(screen, mixed_path, kept, tools); !mixed) {
        remove_quietly(mixed_path);
        log::warn(targets::recorder, "音轨混流失败: " + mixed.error());
        return false;
    }
    return true;
}

// ---- C: camera clip ----

bool marker_says_failed(const fs::path& marker) {
    // Only the exact text "failed" counts; a trailing newline would not match. A marker that
    // cannot be read is taken as not failed, so the caller goes on waiting until its deadline.
    const auto text = read_text_file(marker, 4096);
    return text && *text == "failed";
}

// True when a playable "camera.mp4" was made. "camera.webm" itself is never touched unless it
// is too small to hold anything.
bool normalise_camera(const fs::path& dir, const FinalizeTools& tools) {
    const fs::path clip = dir / project_files::kCameraClip;
    const fs::path marker = dir / project_files::kCameraMarker;
    // A steady clock keeps the wait independent of changes to the system time. The deadline is
    // checked between sleeps, so the wait can overrun by about one poll interval.
    const auto deadline = std::chrono::steady_clock::now() + tools.camera_wait;
    std::error_code ec;
    // The camera page may still be writing; the marker is the only word it gives.
    while (fs::exists(marker, ec)) {
        if (marker_says_failed(marker) || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(kCameraPoll);
    }
    // The loop ends when the marker is gone, says "failed" or has outlasted the deadline. Looking
    // again separates the first case from the other two, and a marker removed at the last moment
    // still counts as a finished clip.
    if (fs::exists(marker, ec)) {
        log::warn(targets::recorder, "摄像头数据未能完整落盘，保留原始 WebM，不转码不完整片段");
        return false;
    }
    // No clip is a normal outcome, as in a recording without a camera, so nothing is logged.
    if (!is_regular(clip)) return false;
    const auto size = fs::file_size(clip, ec);
    if (ec) return false;
    if (size < kMinMediaBytes) {
        remove_quietly(clip);
        return false;
    }

    const fs::path temp = dir / "camera.tmp.mp4";
    const fs::path final_path = dir / project_files::kCameraVideo;
    // "-xerror" and "explode" turn a decoding error into a failed run instead of a silently
    // damaged video. The output has a constant 30 fps, a keyframe at least every 30 frames (one
    // second) and no B-frames; at a timescale of 90000 each frame lasts 3000 ticks.
    const auto run = run_to_completion(
        {tools.ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-y", "-xerror", "-err_detect", "explode", "-i",
         clip.string(), "-vf", "fps=30,scale=in_range=auto:out_range=tv,format=yuv420p", "-c:v", "libx264",
         "-profile:v", "main", "-bf", "0", "-g", "30", "-preset", "veryfast", "-crf", "20", "-an", "-movflags",
         "+faststart", "-video_track_timescale", "90000", temp.string()});
    if (run && run->exit_code == 0 && is_regular(temp)) {
        fs::rename(temp, final_path, ec);
        // A failed rename falls through to the same warning and clean-up as a failed transcode.
        if (!ec) {
            log::info(targets::recorder, "摄像头轨已归一化: " + final_path.string());
            return true;
        }
    }
    log::warn(targets::recorder, "摄像头轨转码失败，保留 webm 原始数据");
    remove_quietly(temp);
    return false;
}

// ---- manifest ----

ProjectManifest build_manifest(const FinalizeRequest& request, const EncodeOutcome& outcome, bool has_audio,
                               bool has_camera) {
    // Read once so that the title and the creation time describe the same moment.
    const auto now = std::chrono::system_clock::now();
    ProjectManifest manifest;
    manifest.schema_version = 1;
    manifest.id = request.project_id;
    manifest.title = "录制 " + local_date_minutes(now);
    manifest.created_at = rfc3339_local(now);
    manifest.capture.fps = outcome.fps;
    manifest.capture.width = outcome.width;
    manifest.capture.height = outcome.height;
    // Derived from the frames and not from a clock, so it agrees with the video's own length,
    // repeated frames included.
    manifest.capture.duration_secs = duration_from_frames(outcome.frames_encoded, outcome.fps);
    manifest.capture.frames_encoded = outcome.frames_encoded;
    // Dropped by the capture (its channel full) or by the encoder (too late, or no room).
    const uint64_t capture_dropped = request.dropped_frames ? request.dropped_frames->load() : 0;
    if (capture_dropped > 0)
        log::info(targets::recorder, "采集丢帧（编码线程未及时取走）", {{"frames", std::to_string(capture_dropped)}});
    manifest.capture.frames_dropped = capture_dropped + outcome.frames_dropped;
    manifest.capture.frames_repeated = outcome.frames_repeated;
    // Asked of the disk and not of the request, because writing the cursor file may have failed
    // with no more than a warning.
    manifest.capture.has_cursor_track = is_regular(request.project_dir / project_files::kCursorTrack);
    manifest.capture.has_audio = has_audio;
    manifest.capture.has_camera = has_camera;
    manifest.capture.pointer_in_picture = request.capture.pointer_in_picture;
    return manifest;
}

}  // namespace

Result<ProbeResult> parse_probe_output(std::string_view json_text, const fs::path& path) {
    const auto unreadable = [&] { return encoder_error("无法确认完整视频时间轴，保留原文件：" + path.string()); };
    const auto parsed = parse_json(json_text);
    if (!parsed) return unreadable();
    const Json& doc = *parsed;
    // The order of the tests matters: `doc` is const, and indexing a const object with a key it
    // lacks is undefined.
    if (!doc.is_object() || !doc.contains("streams") || !doc["streams"].is_array())
        return unreadable();
    const Json& streams = doc["streams"];
    const Json* video = first_stream_of(streams, "video");
    if (!video) return unreadable();

    const auto duration = video->contains("duration") ? parse_double((*video)["duration"]) : std::nullopt;
    const auto frames = video->contains("nb_frames") ? parse_count((*video)["nb_frames"]) : std::nullopt;
    // ProbeResult's promise of a positive, finite duration and a positive frame count rests on
    // this test; the mix pads and cuts to that duration.
    if (!duration || !std::isfinite(*duration) || *duration <= 0 || !frames || *frames == 0) return unreadable();

    ProbeResult result;
    result.video_duration = *duration;
    result.video_frames = *frames;
    if (const Json* audio = first_stream_of(streams, "audio")) {
        result.has_audio = true;
        const auto audio_duration = audio->contains("duration") ? parse_double((*audio)["duration"]) : std::nullopt;
        // Sound without a readable duration is not an error here. The video can still be mixed,
        // but mix_keeps_timeline refuses a mixed file in that state.
        result.audio_duration_valid = audio_duration.has_value();
        result.audio_duration = audio_duration.value_or(0);
    }
    return result;
}

Result<ProbeResult> probe_video(const fs::path& path, const fs::path& ffprobe) {
    // Only the fields that parse_probe_output reads are requested, so the two must be changed
    // together.
    const auto run = run_to_completion({ffprobe.string(), "-v", "error", "-show_entries",
                                        "stream=codec_type,duration,nb_frames", "-of", "json", path.string()});
    if (!run) return io_failure(run.error());
    if (run->exit_code != 0) return encoder_error("无法确认完整视频时间轴，保留原文件：" + path.string());
    return parse_probe_output(run->stdout_text, path);
}

std::string audio_mix_filter(const std::vector<size_t>& inputs, double video_duration_secs) {
    const std::string d = fixed_nine(video_duration_secs);
    std::string chains;
    std::string labels;
    for (const size_t k : inputs) {
        const std::string n = std::to_string(k);
        // apad lengthens a short track with silence and atrim cuts a long one. For a 10 s video, a
        // 9.7 s track gains 0.3 s and a 10.2 s track loses 0.2 s, so all the chains end together.
        chains += "[" + n + ":a:0]apad=whole_dur=" + d + ",atrim=duration=" + d + "[audio" + n + "];";
        labels += "[audio" + n + "]";
    }
    // A single input needs no mixing, but anull still has to carry it to the "[aout]" label that
    // mix_into maps. The list must not be empty; mix_audio ensures that by returning early when no
    // track is kept.
    const std::string mixer = inputs.size() > 1
                                  ? "amix=inputs=" + std::to_string(inputs.size()) + ":duration=longest:dropout_transition=0"
                                  : "anull";
    return chains + labels + mixer + "[aout]";
}

void start_thumbnail(const fs::path& ffmpeg, const fs::path& project_dir, std::chrono::milliseconds wait,
                     double duration_secs) {
    const fs::path target = project_dir / project_files::kThumbnail;
    const fs::path temporary = fs::path(target).replace_extension("tmp.jpg");
    // Past the first moments, but within a recording stopped right after it started (a quit at
    // the end of the count): a seek past the end gives no picture.
    const double at = std::clamp(duration_secs / 2, 0.0, 0.4);
    // "-ss" stands before "-i" so that FFmpeg seeks in the input instead of decoding up to the
    // point. A 10 s recording is seeked to 0.4, one of 0.5 s to 0.25.
    std::vector<std::string> argv = {ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-y", "-ss", std::to_string(at), "-i",
                                     (project_dir / project_files::kScreenVideo).string(), "-frames:v", "1", "-q:v", "4",
                                     temporary.string()};
    // Shared with the thread, which may outlive this call when the wait runs out. A future taken
    // from a promise does not block when destroyed, unlike one from std::async, so the wait below
    // stays bounded.
    auto made = std::make_shared<std::promise<void>>();
    auto landed = made->get_future();
    try {
        std::thread([argv = std::move(argv), temporary, target, made] {
            set_thread_name("vornel-thumb");
            const auto run = run_to_completion(argv);
            std::error_code ec;
            // Moved into place whole: the library never loads half a picture.
            if (run && run->exit_code == 0) fs::rename(temporary, target, ec);
            remove_quietly(temporary);
            // Signalled last, after the rename and the clean-up, so a caller whose wait succeeds
            // finds the picture already in place if one was made.
            made->set_value();
        }).detach();
    } catch (const std::system_error&) {
        // Without a thumbnail the library shows its placeholder.
        return;
    }
    (void)landed.wait_for(wait);
}

void finalize_recording(FinalizeRequest request, const FinalizeTools& tools) {
    // Each return path below calls this once, as its last act.
    const auto done = [&](std::optional<std::string> failure) {
        if (request.on_done) request.on_done(std::move(failure));
    };

    auto encoded = join_encoder(request);
    if (!encoded) {
        log::error(targets::recorder, "录制收尾失败: " + encoded.error());
        done(encoded.error());
        return;
    }
    const EncodeOutcome& outcome = *encoded;

    // These steps come before the manifest because it reports their results, and the mix comes
    // before the thumbnail because it replaces the video the picture is taken from.
    write_cursor_file(request);
    const bool has_audio = mix_audio(outcome.path, request.audio_tracks, tools);
    const bool has_camera = normalise_camera(request.project_dir, tools);

    const auto manifest = build_manifest(request, outcome, has_audio, has_camera);
    // The lambda gives TRY a Status to return and limits the folder lock to the manifest write: it
    // is released before the thumbnail wait and before on_done runs.
    const auto write_locked = [&]() -> Status {
        const ProjectLock lock = TRY(lock_project_folder(request.project_dir));
        return write_manifest(request.project_dir / project_files::kManifest, manifest);
    };
    if (Status written = write_locked(); !written) {
        // Without a manifest the library never shows the recording: the user must hear of it.
        // The video and the sound stay in the folder.
        log::error(targets::recorder, "写项目清单失败: " + written.error());
        done(io_failure("写项目清单失败: " + written.error()).message);
        return;
    }
    start_thumbnail(tools.ffmpeg, request.project_dir, tools.thumbnail_wait, manifest.capture.duration_secs);
    done(std::nullopt);
}

}  // namespace vornel::recorder
