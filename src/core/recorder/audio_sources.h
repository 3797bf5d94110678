#pragma once

#include <chrono>
#include <cstdint>

#include "base/result.h"
#include "core/recorder/recorder_types.h"
#include "platform/audio.h"

// The sound sources of a recording: the system's output and one microphone, each a record
// stream whose callback converts every block and hands it to a channel without waiting.
//
//   record stream ──callback: convert, try_send──▶ AudioChannel ──▶ PcmWriter (pcm_writer.h)
namespace vornel::recorder {

inline constexpr std::chrono::milliseconds kMicrophoneStopPoll{50};
inline constexpr std::chrono::seconds kMicrophoneStartTimeout{5};

// A record stream on what the default output device plays. Stopping the source releases the
// stream and closes its channel. Fails with "系统声音采集失败: …". `backend` must outlive the
// stream. Thread-safe.
Result<AudioSource> start_system_audio(platform::AudioBackend& backend);

// The microphone at `index` among the input devices, run by the thread "vornel-mic". Waits at
// most 5 s for the device to start. Stopping the source ends the thread within 50 ms, which then
// releases the stream and closes the channel. `backend` must outlive the thread. Thread-safe.
Result<AudioSource> start_microphone(platform::AudioBackend& backend, uint32_t index);

}  // namespace vornel::recorder
