#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/recorder/recorder_types.h"
#include "platform/audio.h"

// Sound blocks as the recorder keeps them: interleaved 32-bit floats.
namespace vornel::recorder {

// Interleaved samples as floats: f32 as they are, s16 as x ÷ 32768, u16 as (x − 32768) ÷ 32768.
// A trailing partial sample is left out. Thread-safe.
std::vector<float> samples_to_f32(platform::SampleFormat format, const uint8_t* data, size_t size);

// Loudness 0–100 of a block: 100 × min(1, 30 × rms), rms over every sample of every channel.
uint32_t audio_level(const AudioChunk& chunk);

// When each block of one record stream began to be recorded. The sound server hands blocks
// over late and unevenly on a busy machine, but loses no samples while it keeps up, so the
// samples counted since the first block tell the time where a hand-over does not. A block
// handed over later than the count allows by more than kResyncSecs follows lost sound (an
// overrun, an output that slept while silent): the count starts again from it. Not
// thread-safe; one owner (the stream's callback).
class BlockStamper {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr double kResyncSecs = 0.25;

    // `handed_at`: when the block of `frames` frames at `rate` was handed over, complete.
    Clock::time_point stamp(Clock::time_point handed_at, uint64_t frames, uint32_t rate);

private:
    std::optional<Clock::time_point> m_anchor;  // when the first counted frame was recorded
    uint64_t m_frames = 0;                      // frames counted since then
    uint32_t m_rate = 0;
};

}  // namespace vornel::recorder
