#pragma once

#include <mutex>
#include <thread>

#include "core/recorder/recording_backend.h"
#include "platform/audio.h"
#include "platform/displays.h"
#include "platform/screen_capture.h"

namespace vornel::recorder {

inline constexpr const char* kNoDisplayServer = "无法连接 X 显示服务器，请在 X11 桌面会话中录制";
inline constexpr const char* kNoSoundServer = "没有可用的声音服务（PulseAudio 或 PipeWire），请确认它正在运行后重试";

// The recording pieces on the desktop's own facilities: screen frames and the pointer from the
// display server, sound from the sound server, FFmpeg for the video. `capture` and `audio` may
// be null (no display, no sound server): starting what needs them then fails with a clear text.
// The platform objects must outlive the backend. Thread-safe.
class LiveRecordingBackend final : public RecordingBackend {
public:
    LiveRecordingBackend(platform::Displays& displays, platform::ScreenCapture* capture, platform::AudioBackend* audio);

    void prepare() override;
    Status check_microphone_permission() override;
    Result<CaptureHandle> start_capture(const CaptureRequest& request) override;
    Result<AudioSource> start_system_audio() override;
    Result<AudioSource> start_microphone(uint32_t index) override;
    Result<Joiner<Result<EncodeOutcome>>> start_encoder(const fs::path& output, uint32_t width, uint32_t height,
                                                        uint32_t fps, std::shared_ptr<RecordingClock> clock,
                                                        std::stop_source stop, std::shared_ptr<FrameChannel> frames,
                                                        std::function<void()> capture_stopper) override;
    Result<Joiner<std::vector<CursorSample>>> start_cursor(const CaptureRect& rect, std::optional<uint32_t> window,
                                                           std::shared_ptr<RecordingClock> clock,
                                                           std::stop_source stop) override;
    Result<Joiner<std::optional<AudioTrack>>> start_pcm_writer(const std::string& label, AudioSource source,
                                                               const fs::path& file, std::shared_ptr<RecordingClock> clock,
                                                               std::stop_source stop,
                                                               std::shared_ptr<std::atomic<uint32_t>> level) override;
    void finalize(FinalizeRequest request) override;

private:
    platform::Displays& m_displays;
    platform::ScreenCapture* m_capture;
    platform::AudioBackend* m_audio;
    std::once_flag m_prepared;
    std::jthread m_probe;  // the encoder probe; waited for when the backend goes
};

}  // namespace vornel::recorder
