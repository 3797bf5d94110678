#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace vornel::recorder
