#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/recorder/recorder_types.h"

namespace vornel::recorder {

// Blocks until the piece's thread has ended and gives its result.
template <class T>
using Joiner = std::function<T()>;

// What finalisation receives from the stop procedure.
struct FinalizeRequest {
    Joiner<Result<EncodeOutcome>> join_encoder;
    std::vector<AudioTrack> audio_tracks;                  // system first, then microphone
    std::optional<std::vector<CursorSample>> cursor;       // none when no sampler ran
    CaptureReady capture;
    std::shared_ptr<std::atomic<uint64_t>> dropped_frames;
    std::string project_id;
    fs::path project_dir;
    // Called once the project is complete (or failed): the failure text, or nothing.
    std::function<void(std::optional<std::string> failure)> on_done;
};

// Everything a recording starts, behind one seam: the controller's state machine is tested
// with a fake, the program runs it on the X11, PulseAudio and FFmpeg pieces. A started piece
// runs until its stop source is asked to stop. Thread-safe.
class RecordingBackend {
public:
    virtual ~RecordingBackend() = default;

    // Starts slow one-time work (the encoder probe) in the background and returns at once; later
    // calls do nothing. Called at program start-up and again by each start, so a start that
    // comes first overlaps it with the capture's start; the encoder waits for its result.
    virtual void prepare() {}
    virtual Status check_microphone_permission() = 0;
    virtual Result<CaptureHandle> start_capture(const CaptureRequest& request) = 0;
    virtual Result<AudioSource> start_system_audio() = 0;
    virtual Result<AudioSource> start_microphone(uint32_t index) = 0;
    virtual Result<Joiner<Result<EncodeOutcome>>> start_encoder(const fs::path& output, uint32_t width, uint32_t height,
                                                                uint32_t fps, std::shared_ptr<RecordingClock> clock,
                                                                std::stop_source stop, std::shared_ptr<FrameChannel> frames,
                                                                std::function<void()> capture_stopper) = 0;
    // `window`: the recorded window, whose moves the pointer track follows; none for a display.
    virtual Result<Joiner<std::vector<CursorSample>>> start_cursor(const CaptureRect& rect,
                                                                   std::optional<uint32_t> window,
                                                                   std::shared_ptr<RecordingClock> clock,
                                                                   std::stop_source stop) = 0;
    virtual Result<Joiner<std::optional<AudioTrack>>> start_pcm_writer(
        const std::string& label, AudioSource source, const fs::path& file, std::shared_ptr<RecordingClock> clock,
        std::stop_source stop, std::shared_ptr<std::atomic<uint32_t>> level) = 0;
    // Runs on the caller's thread (the controller's "vornel-finalize").
    virtual void finalize(FinalizeRequest request) = 0;
};

}  // namespace vornel::recorder
