#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/result.h"
#include "base/worker_thread.h"
#include "core/recorder/recorder_types.h"
#include "core/recorder/recording_clock.h"

// The sound tracks of a recording on disk: each source's chunks written by a thread of its own
// to a raw f32le file ("system.pcm", "mic.pcm") whose sample position equals the recording's
// active time.
//
//   AudioChannel ──▶ PcmWriter ──▶ *.pcm
//                       │
//   RecordingClock ─────┘ (pauses drop, gaps become silence)
namespace vornel::recorder {

namespace fs = std::filesystem;

inline constexpr std::chrono::milliseconds kPcmWriterPoll{100};
inline constexpr size_t kPcmBufferBytes = 262'144;
// 5 s of 48 kHz stereo: the most silence one padding step writes.
inline constexpr size_t kMaxSilenceBytes = 1'920'000;
// A gap shorter than this before a block is the stamps' jitter (the sound server hands blocks
// over every 20 ms), not lost sound, and gets no silence.
inline constexpr double kStampJitterSecs = 0.02;

// The thread "vornel-audio-{label}": writes what `source` delivers to `file`, dropping what was
// recorded during a pause and padding gaps with silence so that frame n lies at n ÷ rate seconds of active
// time. It ends when `stop` is asked to stop or the channel closes, stops the source, and hands
// over the track (none when nothing was written or the file could not be finished). Dropped
// without a join, it asks `stop` to stop and waits.
class PcmWriter {
public:
    // `level` (microphone only) receives the loudness of each written block. Fails with
    // "启动音频写入线程失败". Thread-safe.
    static Result<PcmWriter> start(std::string label, AudioSource source, fs::path file,
                                   std::shared_ptr<RecordingClock> clock, std::stop_source stop,
                                   std::shared_ptr<std::atomic<uint32_t>> level, TimeSource now = {});

    // Waits for the thread and gives its track. Call once, from the thread that owns the writer.
    std::optional<AudioTrack> join() { return m_worker.join().value_or(std::nullopt); }

private:
    PcmWriter() = default;

    WorkerThread<std::optional<AudioTrack>> m_worker;
};

}  // namespace vornel::recorder
