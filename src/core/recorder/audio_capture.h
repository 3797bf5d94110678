#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/recorder/recorder_types.h"
#include "core/recorder/recording_clock.h"
#include "core/result.h"
#include "platform/audio.h"

namespace vornel {
class Dispatcher;
}

// The sound tracks of a recording: system sound and one microphone, each captured into a
// channel of `AudioChunk`s and written by its own thread to a raw f32le file ("system.pcm",
// "mic.pcm") whose sample position equals the recording's active time.
//
//   record stream ──callback: convert, try_send──▶ AudioChannel ──▶ PcmWriter ──▶ *.pcm
//                                                                       │
//                                           RecordingClock (pauses) ───┘
namespace vornel::recorder {

namespace fs = std::filesystem;

inline constexpr std::chrono::milliseconds kMicrophoneStopPoll{50};
inline constexpr std::chrono::seconds kMicrophoneStartTimeout{5};
inline constexpr std::chrono::milliseconds kPcmWriterPoll{100};
inline constexpr size_t kPcmBufferBytes = 262'144;
// 5 s of 48 kHz stereo: the most silence one padding step writes.
inline constexpr size_t kMaxSilenceBytes = 1'920'000;

// Interleaved samples as floats: f32 as they are, s16 as x ÷ 32768, u16 as (x − 32768) ÷ 32768.
// A trailing partial sample is left out. Thread-safe.
std::vector<float> samples_to_f32(platform::SampleFormat format, const uint8_t* data, size_t size);

// Loudness 0–100 of a block: 100 × min(1, 30 × rms), rms over every sample of every channel.
uint32_t audio_level(const AudioChunk& chunk);

// A record stream on what the default output device plays. Stopping the source releases the
// stream and closes its channel. Fails with "系统声音采集失败: …". `backend` must outlive the
// stream. Thread-safe.
Result<AudioSource> start_system_audio(platform::AudioBackend& backend);

// The microphone at `index` among the input devices, run by the thread "vornel-mic". Waits at
// most 5 s for the device to start. Stopping the source ends the thread within 50 ms, which then
// releases the stream and closes the channel. `backend` must outlive the thread. Thread-safe.
Result<AudioSource> start_microphone(platform::AudioBackend& backend, uint32_t index);

// What the writer reads as "now" on the recording's clock; tests replace it.
using TimeSource = std::function<RecordingClock::Clock::time_point()>;

// The thread "vornel-audio-{label}": writes what `source` delivers to `file`, dropping what comes
// during a pause and padding gaps with silence so that frame n lies at n ÷ rate seconds of active
// time. It ends when `stop` is set or the channel closes, stops the source, and hands over the
// track (none when nothing was written or the file could not be finished).
class PcmWriter {
public:
    // `level` (microphone only) receives the loudness of each written block. Fails with
    // "启动音频写入线程失败". Thread-safe.
    static Result<PcmWriter> start(std::string label, AudioSource source, fs::path file,
                                   std::shared_ptr<RecordingClock> clock, StopFlag stop,
                                   std::shared_ptr<std::atomic<uint32_t>> level, TimeSource now = {});

    PcmWriter(PcmWriter&&) noexcept = default;
    PcmWriter& operator=(PcmWriter&&) noexcept;
    PcmWriter(const PcmWriter&) = delete;
    PcmWriter& operator=(const PcmWriter&) = delete;
    // Waits for the thread; someone must set the stop flag (or close the channel) first.
    ~PcmWriter();

    // Waits for the thread and gives its track. Call once, from the thread that owns the writer.
    std::optional<AudioTrack> join();

private:
    PcmWriter() = default;

    std::thread m_thread;
    std::shared_ptr<std::optional<AudioTrack>> m_track;
};

// The `list_audio_devices` answer: {"microphones": [{"id", "name"}], "outputDevice"}. Without a
// backend (no sound server) there are no microphones and no output device.
Json list_audio_devices(platform::AudioBackend* backend);

// `backend` may be null; when not, it must outlive the dispatcher.
void register_audio_commands(Dispatcher& dispatcher, platform::AudioBackend* backend);

}  // namespace vornel::recorder
