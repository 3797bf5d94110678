/*
 * Runs one recording at a time through the phases recording, paused and finalizing, ending in idle
 * or failed. start() makes a project folder and a Session with the clock and a joiner for each
 * started piece; stop() takes the Session away, ends the pieces and hands their results to a
 * finalizer thread, which reports back through finish(). m_mutex guards the phase, the session and
 * the error, m_threads_mutex the ticker and the finalizer. Those threads take m_mutex while others
 * wait for them under m_threads_mutex, so m_threads_mutex must not be requested with m_mutex held.
 */
#include "core/recorder/recorder_controller.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <system_error>

#include "base/log.h"
#include "base/text.h"
#include "base/worker_pool.h"
#include "core/projects/project_files.h"
#include "core/recorder/capture_geometry.h"

namespace vornel::recorder {

namespace {

// About eight ticks a second. A stop request does not cut the sleep short, so joining the ticker
// can take this long.
constexpr auto kTickerPeriod = std::chrono::milliseconds(120);
constexpr const char* kNoSession = "没有进行中的录制";

// For example, pause() while idle gives "当前状态（idle）不能暂停".
Error state_error(RecorderPhase phase, const char* what) {
    return recorder_error(ErrorKind::State, "当前状态（" + std::string(phase_name(phase)) + "）" + what);
}

// "3" or "+3"; anything else is not a device index.
std::optional<uint32_t> parse_device_index(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return parse_whole_number<uint32_t>(text);
}

}  // namespace

std::string_view phase_name(RecorderPhase phase) {
    switch (phase) {
        case RecorderPhase::Idle: return "idle";
        case RecorderPhase::Recording: return "recording";
        case RecorderPhase::Paused: return "paused";
        case RecorderPhase::Finalizing: return "finalizing";
        case RecorderPhase::Failed: return "failed";
    }
    return "idle";
}

StartOptions normalise_start(const std::string& source_id, std::optional<uint32_t> fps, std::optional<bool> system_audio,
                             const std::optional<std::string>& microphone, std::optional<CropRect> crop) {
    StartOptions options;
    options.source_id = source_id;
    // A rate out of range is moved to the nearest limit, not refused: 5 becomes 10, 120 becomes
    // 60, 24 stays, and no value gives 30.
    options.fps = fps ? std::clamp<uint32_t>(*fps, 10, 60) : 30;
    options.system_audio = system_audio.value_or(true);
    if (microphone) {
        std::string trimmed(trim(*microphone));
        if (!trimmed.empty()) options.microphone = std::move(trimmed);
    }
    // A crop is measured in a display's pixels, so with a window source it is dropped without an
    // error.
    if (source_id.starts_with("display:")) options.crop = crop;
    return options;
}

// Everything one recording holds while it runs. m_session is set in the recording and paused
// phases only; stop() moves it out under the lock, after which no other call can reach it.
struct RecorderController::Session {
    std::string project_id;
    fs::path project_dir;
    std::shared_ptr<RecordingClock> clock;
    CaptureReady capture;
    std::shared_ptr<std::atomic<uint64_t>> dropped_frames;
    std::stop_source encoder_stop;
    std::optional<Joiner<Result<EncodeOutcome>>> encoder;
    std::stop_source cursor_stop;
    std::optional<Joiner<std::vector<CursorSample>>> cursor;
    std::stop_source audio_stop;  // both sound writers
    std::vector<Joiner<std::optional<AudioTrack>>> writers;  // in start order
    // Made even without a microphone, so the ticker has a value to send; it stays 0 then, since
    // only the microphone's writer is given it.
    std::shared_ptr<std::atomic<uint32_t>> mic_level = std::make_shared<std::atomic<uint32_t>>(0);
};

RecorderController::RecorderController(RecordingBackend& backend, EventBus& events, ProjectMaker make_project)
    : m_backend(backend), m_events(events), m_make_project(std::move(make_project)) {}

RecorderController::~RecorderController() {
    // Quitting during a recording still leaves a finished project.
    const RecorderPhase current = phase();
    if (current == RecorderPhase::Recording || current == RecorderPhase::Paused) (void)stop();
    join_background();
}

void RecorderController::join_background() {
    std::lock_guard lock(m_threads_mutex);
    if (m_ticker.joinable()) m_ticker.join();
    if (m_finalizer.joinable()) m_finalizer.join();
}

void RecorderController::wait_for_finalisation() {
    std::lock_guard lock(m_threads_mutex);
    if (m_finalizer.joinable()) m_finalizer.join();
}

Result<std::string> RecorderController::start(const StartOptions& options) {
    const auto refused = [this]() -> std::optional<Error> {
        if (m_phase != RecorderPhase::Idle && m_phase != RecorderPhase::Failed) return state_error(m_phase, "不能开始录制");
        return std::nullopt;
    };
    {
        // An early refusal, so that a start during a recording makes no project folder. The lock
        // is let go for the slow steps that follow, which is why the same test is repeated below.
        std::lock_guard lock(m_mutex);
        if (auto error = refused()) return *error;
    }
    {
        // The previous recording's ticker ends as soon as it sees the phase; reap it outside the
        // controller lock, which it may be waiting for.
        std::lock_guard lock(m_threads_mutex);
        if (m_ticker.joinable()) m_ticker.join();
    }
    auto [project_id, project_dir] = TRY(m_make_project());
    // A start that fails leaves nothing behind: the folder was made for it alone, and whatever
    // wrote into it has been stopped and waited for before this runs.
    // An init-capture: clang before 16 cannot capture a structured binding by name.
    const auto discard = [&dir = project_dir](Error error) -> Error {
        std::error_code ec;
        fs::remove_all(dir, ec);
        if (ec) log::warn(targets::recorder, "无法删除未开始录制的项目文件夹: " + ec.message());
        return error;
    };

    // Held until the recording is announced: pause(), stop() and state() wait while the pieces
    // start, and none of them sees a half-filled session.
    std::unique_lock lock(m_mutex);
    if (auto error = refused()) return discard(*error);  // another start won the race
    if (options.microphone) {
        if (Status allowed = m_backend.check_microphone_permission(); !allowed) return discard(std::move(allowed).take_error());
    }

    m_backend.prepare();
    auto capture_started = m_backend.start_capture(CaptureRequest{options.source_id, options.fps, options.crop});
    if (!capture_started) return discard(std::move(capture_started).take_error());
    CaptureHandle capture = std::move(capture_started).value();

    auto session = std::make_unique<Session>();
    session->project_id = project_id;
    session->project_dir = project_dir;
    session->capture = capture.ready;
    session->dropped_frames = capture.dropped_frames;

    if (Status started = start_pieces(*session, capture, options); !started) {
        // Undo the half-made start: stop what runs and wait for it, so nothing outlives the failure.
        capture.stop();
        session->encoder_stop.request_stop();
        session->cursor_stop.request_stop();
        session->audio_stop.request_stop();
        // All pieces were asked to stop before this first wait, so they wind down side by side. A
        // joiner exists only for a piece that start_pieces() got to store, hence the tests.
        if (session->cursor) (*session->cursor)();
        for (auto& writer : session->writers) writer();
        if (session->encoder) (void)(*session->encoder)();
        return discard(std::move(started).take_error());
    }

    // Copied out before the session is moved: the ticker shares the level itself and needs no
    // access to the Session, which stop() may take away while it runs.
    const auto level = session->mic_level;
    m_session = std::move(session);
    m_phase = RecorderPhase::Recording;
    broadcast_state_locked();
    lock.unlock();

    try {
        std::lock_guard threads(m_threads_mutex);
        m_ticker = std::jthread([this, level](std::stop_token stop) { run_ticker(stop, level); });
    } catch (const std::system_error&) {
        // Without the ticker the recording goes on, only without periodic events.
    }
    log::info(targets::recorder, "录制开始", {{"project", log::quoted(project_id)}, {"fps", std::to_string(options.fps)}});
    return project_id;
}

// Stores each piece in `session` as soon as it runs, because TRY leaves at the first failure and
// start() then stops just what it finds there. The clock comes first, as every piece below takes
// it.
Status RecorderController::start_pieces(Session& session, const CaptureHandle& capture, const StartOptions& options) {
    // Time zero of the video, both audio files and the cursor track: the first frame's capture,
    // so that the pieces started after it (FFmpeg may take seconds on a busy machine) lose none
    // of what the screen showed meanwhile.
    session.clock = std::make_shared<RecordingClock>(capture.ready.first_frame_at);
    // The encoder receives the capture's frames and the means to stop it. The Session is given
    // neither, so stop() makes no direct call to end the capture.
    session.encoder = TRY(m_backend.start_encoder(session.project_dir / project_files::kScreenVideo,
                                                  capture.ready.pixel_width, capture.ready.pixel_height, options.fps,
                                                  session.clock, session.encoder_stop, capture.frames, capture.stop));
    if (capture.ready.pointer_in_picture) {
        log::info(targets::recorder, "指针已画在画面中，本次录制没有指针轨迹");
    } else {
        session.cursor = TRY(m_backend.start_cursor(capture.ready.rect, recorded_window(options.source_id),
                                                    session.clock, session.cursor_stop));
    }

    if (options.system_audio) {
        TRY(start_audio_track(session, m_backend.start_system_audio(), "系统声音不可用，跳过: ", "system",
                              project_files::kSystemAudio, nullptr));
    }
    if (const auto mic = options.microphone ? parse_device_index(*options.microphone) : std::nullopt) {
        return start_audio_track(session, m_backend.start_microphone(*mic),
                                 "麦克风 #" + std::to_string(*mic) + " 不可用，跳过: ", "mic", project_files::kMicAudio,
                                 session.mic_level);
    }
    return {};
}

// Two failures differ here. A source that did not open is logged and skipped with success, so the
// recording goes on without that track; a writer that cannot start is returned as an error and
// undoes the whole start.
Status RecorderController::start_audio_track(Session& session, Result<AudioSource> source, const std::string& skipped,
                                             const std::string& label, std::string_view file_name,
                                             std::shared_ptr<std::atomic<uint32_t>> level) {
    if (!source) {
        // A desktop without a sound server or a microphone still records its picture.
        log::warn(targets::recorder, skipped + source.error());
        return {};
    }
    session.writers.push_back(TRY(m_backend.start_pcm_writer(label, std::move(source).value(),
                                                             session.project_dir / file_name, session.clock,
                                                             session.audio_stop, std::move(level))));
    return {};
}

Status RecorderController::pause() {
    std::lock_guard lock(m_mutex);
    if (m_phase != RecorderPhase::Recording) return state_error(m_phase, "不能暂停");
    if (!m_session) return recorder_error(ErrorKind::State, kNoSession);
    // No thread is stopped for a pause. The pieces share this clock, and the sound writers drop
    // what was recorded while it stood still.
    m_session->clock->pause();
    m_phase = RecorderPhase::Paused;
    broadcast_state_locked();
    return {};
}

Status RecorderController::resume() {
    std::lock_guard lock(m_mutex);
    if (m_phase != RecorderPhase::Paused) return state_error(m_phase, "不能恢复");
    if (!m_session) return recorder_error(ErrorKind::State, kNoSession);
    m_session->clock->resume();
    m_phase = RecorderPhase::Recording;
    broadcast_state_locked();
    return {};
}

Result<std::string> RecorderController::stop() {
    std::unique_ptr<Session> session;
    {
        std::lock_guard lock(m_mutex);
        if (m_phase != RecorderPhase::Recording && m_phase != RecorderPhase::Paused)
            return state_error(m_phase, "不能停止");
        if (!m_session) return recorder_error(ErrorKind::State, kNoSession);
        // From here the session belongs to this call alone, so the waits below need no lock.
        session = std::move(m_session);
        // The stop instant is the end of everything: the video's final fill, both audio files and
        // the cursor track all end on the same frozen active time.
        session->clock->pause();
        m_phase = RecorderPhase::Finalizing;
        broadcast_state_locked();
    }

    session->cursor_stop.request_stop();
    std::optional<std::vector<CursorSample>> samples;
    if (session->cursor) samples = (*session->cursor)();
    // Only asked here: the encoder's joiner goes into the request, so stop() does not wait for it.
    // The sound writers below are waited for, as the request needs their tracks.
    session->encoder_stop.request_stop();
    if (!session->encoder) {
        // Never left in "finalizing": nothing would ever finish it.
        Error missing = recorder_error(ErrorKind::State, "编码线程缺失");
        finish(missing.message);
        return missing;
    }
    session->audio_stop.request_stop();
    {
        std::lock_guard threads(m_threads_mutex);
        m_ticker.request_stop();
    }
    std::vector<AudioTrack> tracks;
    for (auto& writer : session->writers) {
        if (auto track = writer()) tracks.push_back(std::move(*track));
    }

    // The callback holds a bare `this`. The destructor joins the finalizer, which keeps the
    // controller alive until the callback has run.
    FinalizeRequest request{std::move(*session->encoder), std::move(tracks), std::move(samples), session->capture,
                            session->dropped_frames, session->project_id, session->project_dir,
                            [this](std::optional<std::string> failure) { finish(std::move(failure)); }};
    const std::string project_id = session->project_id;
    try {
        std::lock_guard threads(m_threads_mutex);
        // The previous finalizer may have called finish() and still be joinable; assigning over a
        // joinable std::thread ends the program.
        if (m_finalizer.joinable()) m_finalizer.join();
        m_finalizer = std::thread([this, request = std::move(request)]() mutable {
            set_thread_name("vornel-finalize");
            m_backend.finalize(std::move(request));
        });
    } catch (const std::system_error&) {
        // Without a finalizer thread nothing else would call finish(), and the finalizing phase
        // refuses a new start.
        finish(std::string("启动收尾线程失败"));
    }
    return project_id;
}

// Closes the finalizing phase, from the finalizer's callback or from stop() itself. It takes
// m_mutex, so the caller must not hold it. A failure keeps its text until a later recording
// finishes, and the failed phase still allows a new start.
void RecorderController::finish(std::optional<std::string> failure) {
    std::lock_guard lock(m_mutex);
    m_phase = failure ? RecorderPhase::Failed : RecorderPhase::Idle;
    m_error = std::move(failure);
    broadcast_state_locked();
}

RecorderPhase RecorderController::phase() const {
    std::lock_guard lock(m_mutex);
    return m_phase;
}

// The caller holds m_mutex. Outside recording and paused there is no session, so projectId is null
// and the elapsed time 0, in the finalizing event too. An older m_error stays hidden unless the
// phase is failed.
Json RecorderController::snapshot_locked(const char* elapsed_key) const {
    const double elapsed = m_session ? m_session->clock->elapsed_secs() : 0.0;
    Json state = Json::object();
    state["phase"] = std::string(phase_name(m_phase));
    state["projectId"] = m_session ? Json(m_session->project_id) : Json(nullptr);
    state[elapsed_key] = std::isfinite(elapsed) ? Json(elapsed) : Json(nullptr);
    state["error"] = m_phase == RecorderPhase::Failed && m_error ? Json(*m_error) : Json(nullptr);
    return state;
}

Json RecorderController::state() const {
    std::lock_guard lock(m_mutex);
    return snapshot_locked("elapsedSecs");
}

// Sent under m_mutex, so state events leave in the order the phases changed. The event calls the
// time elapsedSec where the state() reply has elapsedSecs.
void RecorderController::broadcast_state_locked() const { m_events.emit(events::recorder_state, snapshot_locked("elapsedSec")); }

// Ends by itself once the phase is neither recording nor paused, even without a stop request. The
// phase is tested under the same lock as the broadcast, so the ticker sends no state event after
// stop() has moved to finalizing.
void RecorderController::run_ticker(const std::stop_token& stop,
                                    const std::shared_ptr<std::atomic<uint32_t>>& level) {
    set_thread_name("vornel-ticker");
    while (!stop.stop_requested()) {
        {
            std::lock_guard lock(m_mutex);
            if (m_phase != RecorderPhase::Recording && m_phase != RecorderPhase::Paused) return;
            broadcast_state_locked();
        }
        // Sent outside the lock: the level is atomic and jointly owned, so it stays valid after
        // the session is gone.
        m_events.emit(events::recorder_level, Json{{"level", level->load()}});
        std::this_thread::sleep_for(kTickerPeriod);
    }
}

}  // namespace vornel::recorder
