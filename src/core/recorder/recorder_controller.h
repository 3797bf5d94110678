#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "base/json.h"
#include "core/bridge/events.h"
#include "core/recorder/recording_backend.h"

namespace vornel::recorder {

enum class RecorderPhase { Idle, Recording, Paused, Finalizing, Failed };
std::string_view phase_name(RecorderPhase phase);

// What `start_recording` asks for, after normalisation.
struct StartOptions {
    std::string source_id;
    uint32_t fps = 30;
    bool system_audio = true;
    std::optional<std::string> microphone;  // trimmed, non-empty
    std::optional<CropRect> crop;           // display sources only
};

// fps clamped to 10–60 (30 when left out), system sound on unless refused, a blank microphone
// is none, a crop only for display sources.
StartOptions normalise_start(const std::string& source_id, std::optional<uint32_t> fps, std::optional<bool> system_audio,
                             const std::optional<std::string>& microphone, std::optional<CropRect> crop);

// The recorder's state machine: idle → recording ⇄ paused → finalizing → idle | failed.
// Thread-safe. start() blocks (capture start up to 15 s): call it from a worker.
class RecorderController {
public:
    using ProjectMaker = std::function<Result<std::pair<std::string, fs::path>>()>;

    RecorderController(RecordingBackend& backend, EventBus& events, ProjectMaker make_project);
    ~RecorderController();  // waits for a running finalisation
    RecorderController(const RecorderController&) = delete;
    RecorderController& operator=(const RecorderController&) = delete;

    // The project id of the new recording. The project folder is made first and removed again,
    // with anything written into it, when the start fails.
    Result<std::string> start(const StartOptions& options);
    Status pause();
    Status resume();
    // The project id; finalisation goes on in the background.
    Result<std::string> stop();

    RecorderPhase phase() const;
    // {"phase","projectId","elapsedSecs","error"} as `recorder_state` answers.
    Json state() const;
    // Blocks until no finalisation is running (tests, the command line).
    void wait_for_finalisation();

private:
    struct Session;

    // The encoder, the cursor sampler and the sound tracks, all on a new clock; what started is
    // in the session, also when a later piece fails.
    Status start_pieces(Session& session, const CaptureHandle& capture, const StartOptions& options);
    // A source that did not start is left out with a warning; a writer that did not start fails.
    Status start_audio_track(Session& session, Result<AudioSource> source, const std::string& skipped,
                             const std::string& label, std::string_view file_name,
                             std::shared_ptr<std::atomic<uint32_t>> level);
    Json snapshot_locked(const char* elapsed_key) const;
    void broadcast_state_locked() const;
    void run_ticker(const std::stop_token& stop, const std::shared_ptr<std::atomic<uint32_t>>& level);
    void finish(std::optional<std::string> failure);
    void join_background();

    RecordingBackend& m_backend;
    EventBus& m_events;
    ProjectMaker m_make_project;

    mutable std::mutex m_mutex;  // the controller lock: phase, error, session
    RecorderPhase m_phase = RecorderPhase::Idle;
    std::optional<std::string> m_error;
    std::unique_ptr<Session> m_session;

    std::mutex m_threads_mutex;  // guards the two background threads below
    std::jthread m_ticker;
    std::thread m_finalizer;
};

}  // namespace vornel::recorder
