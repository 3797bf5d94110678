/*
 * Connects the recording interface to the real pieces by handing each call to the function that
 * starts one. Running pieces come back as copyable joiners, each of which shares ownership of a
 * handle. Calls that need the screen capture or sound object check its pointer first and return a
 * fixed error text when it is null. The encoder probe can be started ahead of time by prepare; its
 * result is kept for the whole process, not in this class.
 */
#include "core/recorder/live_backend.h"

#include <system_error>

#include "base/paths.h"
#include "base/worker_pool.h"
#include "core/recorder/audio_sources.h"
#include "core/recorder/capture_stream.h"
#include "core/recorder/cursor_track.h"
#include "core/recorder/encoder.h"
#include "core/recorder/finalize.h"
#include "core/recorder/pcm_writer.h"

namespace vornel::recorder {

namespace {

// Move-only thread handles behind the copyable joiners the controller keeps.
template <class Handle, class T>
Joiner<T> joiner_of(Handle handle) {
    // Copies of the joiner share this one handle, and the last copy to go destroys it. For the
    // encoder that means a stop request and a wait for its thread if nobody has joined it.
    auto shared = std::make_shared<Handle>(std::move(handle));
    return [shared]() -> T { return shared->join(); };
}

}  // namespace

LiveRecordingBackend::LiveRecordingBackend(platform::Displays& displays, platform::ScreenCapture* capture,
                                           platform::AudioBackend* audio)
    : m_displays(displays), m_capture(capture), m_audio(audio) {}

void LiveRecordingBackend::prepare() {
    // Concurrent callers get one probe thread. The exception is caught inside the lambda, so
    // call_once counts a failed thread start as done and doesn't try again.
    std::call_once(m_prepared, [this] {
        try {
            // The thread uses nothing of this object. If recording starts while it runs, the
            // encoder's own probe_encoder call waits for this probe instead of running a second.
            m_probe = std::jthread([] {
                set_thread_name("vornel-probe");
                (void)probe_encoder(resolve_ffmpeg());
            });
        } catch (const std::system_error&) {
            // Without the thread the encoder's start probes, as it would anyway.
        }
    });
}

Status LiveRecordingBackend::check_microphone_permission() {
    if (!m_audio) return make_error(kNoSoundServer);
    return m_audio->check_microphone_permission();
}

Result<CaptureHandle> LiveRecordingBackend::start_capture(const CaptureRequest& request) {
    if (!m_capture) return make_error(kNoDisplayServer);
    // The namespace must be spelled out: inside the class the plain name finds the member
    // function, which hides the free one. The same holds for the two sound starters below.
    return recorder::start_capture(*m_capture, m_displays, request);
}

Result<AudioSource> LiveRecordingBackend::start_system_audio() {
    if (!m_audio) return make_error(kNoSoundServer);
    return recorder::start_system_audio(*m_audio);
}

Result<AudioSource> LiveRecordingBackend::start_microphone(uint32_t index) {
    if (!m_audio) return make_error(kNoSoundServer);
    return recorder::start_microphone(*m_audio, index);
}

Result<Joiner<Result<EncodeOutcome>>> LiveRecordingBackend::start_encoder(
    const fs::path& output, uint32_t width, uint32_t height, uint32_t fps, std::shared_ptr<RecordingClock> clock,
    std::stop_source stop, std::shared_ptr<FrameChannel> frames, std::function<void()> capture_stopper) {
    // On a failed start TRY returns the error before a joiner exists, so a caller holding a joiner
    // has an encoder that did start. The cursor and PCM starters below work the same way.
    return joiner_of<VideoEncoderHandle, Result<EncodeOutcome>>(TRY(start_video_encoder(
        resolve_ffmpeg(), output, width, height, fps, std::move(clock), std::move(stop), std::move(frames),
        std::move(capture_stopper))));
}

Result<Joiner<std::vector<CursorSample>>> LiveRecordingBackend::start_cursor(const CaptureRect& rect,
                                                                             std::optional<uint32_t> window,
                                                                             std::shared_ptr<RecordingClock> clock,
                                                                             std::stop_source stop) {
    return joiner_of<CursorSampler, std::vector<CursorSample>>(
        TRY(CursorSampler::start(m_displays, CursorArea{rect, window}, std::move(clock), std::move(stop))));
}

Result<Joiner<std::optional<AudioTrack>>> LiveRecordingBackend::start_pcm_writer(
    const std::string& label, AudioSource source, const fs::path& file, std::shared_ptr<RecordingClock> clock,
    std::stop_source stop, std::shared_ptr<std::atomic<uint32_t>> level) {
    return joiner_of<PcmWriter, std::optional<AudioTrack>>(
        TRY(PcmWriter::start(label, std::move(source), file, std::move(clock), std::move(stop), std::move(level))));
}

// Blocks until the folder is finished and on_done has returned. With the default tools that can
// include up to 15 s for the camera clip and 5 s for the thumbnail, besides the FFmpeg runs.
void LiveRecordingBackend::finalize(FinalizeRequest request) { finalize_recording(std::move(request)); }

}  // namespace vornel::recorder
