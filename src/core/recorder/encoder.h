#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/types.h>
#include <vector>

#include "base/file_io.h"
#include "base/result.h"
#include "base/worker_thread.h"
#include "core/recorder/recorder_types.h"
#include "core/recorder/recording_clock.h"

// The screen video: raw 4:2:0 frames from the capture, each placed on a constant-frame-rate
// timeline at the active time it was captured, piped into FFmpeg, which writes "screen.mp4".
//
//   capture ──try_send──▶ FrameChannel(8) ──▶ "vornel-encode" ──offer──▶ FrameFeeder ──▶ "vornel-ffmpeg-in"
//                                              │  FramePacer: place by      (≤ 1 s of frames;   │ stdin
//                                              │  capture time, repeat,      full: dropped)     ▼
//                                              │  drop the late             ffmpeg ──▶ screen.mp4
//                                              └─ RecordingClock (active time, pauses)
//   ffmpeg stderr ──▶ "vornel-ffmpeg-stderr" (drained so the pipe never fills)
//   at the end: drain the feeder, close stdin, wait, remux with +faststart into place.
//
// The frame loop never waits on FFmpeg: a backlog there would turn into pictures shown late.
// A frame that cannot be placed in time is dropped and counted; its place repeats the picture
// before it.
namespace vornel::recorder {

// The H.264 encoder used by recording and export, chosen once per process.
struct EncoderChoice {
    std::string name;                      // given after "-c:v"
    std::vector<std::string> tuning_args;  // placed after the bitrate
    std::vector<std::string> device_args;  // placed before the input: the device a hardware encoder runs on
    std::string upload_filter;             // the output's "-vf" that takes frames onto that device, or empty
};

// Runs the probe the first time and returns that first choice ever after; the first caller's
// program is the one probed. Thread-safe: concurrent first callers wait for the one probe.
EncoderChoice probe_encoder(const fs::path& ffmpeg);
// Probes, now and in order, the candidates whose devices exist under `devices`, without
// remembering anything. Thread-safe.
EncoderChoice probe_encoder_candidates(const fs::path& ffmpeg, const fs::path& devices = "/dev");

// Even and at least 2.
uint32_t even_output_size(uint32_t capture_size);
// Bits per second: 10 Mbit/s for 1080p30, scaled by pixels and by fps clamped to 24–60,
// kept within 2–40 Mbit/s.
uint64_t recording_bitrate(uint32_t width, uint32_t height, uint32_t fps);
// The whole FFmpeg command line of a recording, program first.
std::vector<std::string> recording_command(const fs::path& ffmpeg, const EncoderChoice& choice, uint32_t width,
                                           uint32_t height, uint32_t fps, const fs::path& output);

// What became of one received frame.
enum class FrameFate {
    Written,  // at its own place, after `repeats` copies of the picture before it
    Late,     // its place was already taken or passed: dropped
    Paused,   // captured during a pause (or after the stop): not part of the timeline
};

struct FrameStep {
    uint64_t repeats = 0;  // copies written first: of the previous frame, or of this one before the first
    FrameFate fate = FrameFate::Paused;
};

// The timeline arithmetic of the encoder, without any I/O: given frames' active capture times
// and clock readings, how many frames to write. A frame lands in the frame interval its capture
// falls in, or the one after it when its own is taken; the previous frame is repeated to fill
// gaps; a frame for which neither is free is late; nothing moves while paused. Not thread-safe; one owner.
class FramePacer {
public:
    explicit FramePacer(uint32_t fps);

    // No frame arrived within the wait: repeats of the previous frame up to `elapsed_secs`, at most the cap.
    uint64_t on_timeout(ClockState clock, double elapsed_secs);
    // `captured_secs`: the frame's active capture time, nothing when captured in a pause.
    FrameStep on_frame(std::optional<double> captured_secs);
    // At the stop: repeats up to the stop's active time, at most the cap.
    uint64_t final_fill(double elapsed_secs);

    uint64_t next_index() const { return m_next_index; }
    uint64_t frames_encoded() const { return m_frames_encoded; }
    uint64_t repeat_cap() const { return m_repeat_cap; }

private:
    uint64_t capped_fill(double elapsed_secs);

    uint32_t m_fps;
    uint64_t m_repeat_cap;
    uint64_t m_next_index = 0;
    uint64_t m_frames_encoded = 0;
    bool m_has_last = false;
};

// FFmpeg's standard input, taking whole frames of the output size, each written as it is.
// Not thread-safe; one owner.
class FrameWriter {
public:
    FrameWriter(int fd, uint32_t width, uint32_t height);

    Status write(const YuvFrame& frame);
    // Closes the pipe; later writes fail with "ffmpeg stdin 已关闭".
    void close();

private:
    UniqueFd m_fd;
    uint32_t m_width;
    uint32_t m_height;
};

// The running encoder thread "vornel-encode" with its FFmpeg process. Dropped without a join, it
// asks its stop source to stop and waits for the thread.
class VideoEncoderHandle {
public:
    // Waits for the thread (which ends after its stop source is asked to stop or the frame
    // channel closes) and gives its result; a fault inside the thread gives "编码线程异常终止".
    // Later calls return the same result. Not thread-safe; one owner.
    Result<EncodeOutcome> join();

    // Thread-safe.
    pid_t ffmpeg_pid() const;
    // Frames handed to FFmpeg so far, repeats included. Thread-safe.
    uint64_t frames_written() const;

    struct Shared;

private:
    friend Result<VideoEncoderHandle> start_video_encoder(const fs::path&, const fs::path&, uint32_t, uint32_t,
                                                          uint32_t, std::shared_ptr<RecordingClock>, std::stop_source,
                                                          std::shared_ptr<FrameChannel>, std::function<void()>,
                                                          TimeSource);

    std::shared_ptr<Shared> m_shared;
    std::optional<Result<EncodeOutcome>> m_outcome;  // once joined
    WorkerThread<Result<EncodeOutcome>> m_worker;
};

// Starts FFmpeg for `output` ("screen.mp4") and the encoder thread. The capture stopper is
// called once when the frame loop ends. Errors are Encoder errors with the texts the user sees.
// Call from a worker: the first call of the process may run the encoder probe.
Result<VideoEncoderHandle> start_video_encoder(const fs::path& ffmpeg, const fs::path& output, uint32_t capture_width,
                                               uint32_t capture_height, uint32_t fps,
                                               std::shared_ptr<RecordingClock> clock, std::stop_source stop,
                                               std::shared_ptr<FrameChannel> frames,
                                               std::function<void()> capture_stopper, TimeSource now = {});

}  // namespace vornel::recorder
