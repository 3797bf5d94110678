/*
 * Converts raw sample bytes to floats, measures a block's loudness and works out when each block
 * began. The first two keep no state. The stamper carries an anchor time and a frame count from
 * block to block, so blocks must reach it in stream order.
 */
#include "core/recorder/audio_samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vornel::recorder {

std::vector<float> samples_to_f32(platform::SampleFormat format, const uint8_t* data, size_t size) {
    std::vector<float> samples;
    switch (format) {
        case platform::SampleFormat::Float32:
            // The division rounds down, so 10 bytes give two floats and the last 2 bytes are not
            // copied.
            samples.resize(size / sizeof(float));
            std::memcpy(samples.data(), data, samples.size() * sizeof(float));
            break;
        case platform::SampleFormat::Signed16:
            samples.reserve(size / 2);
            for (size_t i = 0; i + 1 < size; i += 2) {
                // The low byte comes first: bytes 00 80 make 0x8000, which is -32768 as signed and
                // becomes -1.0.
                const auto x = static_cast<int16_t>(static_cast<uint16_t>(data[i] | (data[i + 1] << 8)));
                samples.push_back(static_cast<float>(x) / 32768.0f);
            }
            break;
        case platform::SampleFormat::Unsigned16:
            samples.reserve(size / 2);
            for (size_t i = 0; i + 1 < size; i += 2) {
                const auto x = static_cast<uint16_t>(data[i] | (data[i + 1] << 8));
                samples.push_back((static_cast<float>(x) - 32768.0f) / 32768.0f);
            }
            break;
        case platform::SampleFormat::Unsupported: break;
    }
    return samples;
}

uint32_t audio_level(const AudioChunk& chunk) {
    if (chunk.samples.empty()) return 0;
    double sum = 0;
    for (const float sample : chunk.samples) sum += static_cast<double>(sample) * sample;
    const double rms = std::sqrt(sum / static_cast<double>(chunk.samples.size()));
    // std::min(1.0, NaN) is 1.0: a block of garbage shows as loud rather than silent.
    const double level = 100.0 * std::min(1.0, 30.0 * std::min(1.0, rms));
    // The fraction is cut off: an rms of 0.0125 gives 37.5 and returns 37. From an rms of 1/30
    // upward the result stays at 100.
    return static_cast<uint32_t>(level);
}

namespace {

BlockStamper::Clock::duration frames_duration(uint64_t frames, uint32_t rate) {
    return std::chrono::duration_cast<BlockStamper::Clock::duration>(
        std::chrono::duration<double>(double(frames) / rate));
}

}  // namespace

BlockStamper::Clock::time_point BlockStamper::stamp(Clock::time_point handed_at, uint64_t frames, uint32_t rate) {
    if (rate == 0) return handed_at;
    const Clock::time_point began = handed_at - frames_duration(frames, rate);
    // A new rate restarts the count, because the frames counted so far cannot be turned into time
    // at another rate.
    if (!m_anchor || rate != m_rate) {
        m_anchor = began;
        m_frames = 0;
        m_rate = rate;
    }
    Clock::time_point counted = *m_anchor + frames_duration(m_frames, rate);
    // The test is one-sided: a block that seems to begin early keeps its counted time.
    if (began - counted > std::chrono::duration<double>(kResyncSecs)) {
        // Moves the anchor and keeps the frame count. With 1 s counted and a block beginning 1.4 s
        // after the anchor, the anchor moves 0.4 s later, so the next block follows on from this
        // one.
        m_anchor = began - frames_duration(m_frames, rate);
        counted = began;
    }
    m_frames += frames;
    return counted;
}

}  // namespace vornel::recorder
