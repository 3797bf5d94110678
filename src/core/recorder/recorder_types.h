#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/result.h"
#include "core/recorder/recording_clock.h"
#include "platform/screen_capture.h"

// What the pieces of a recording hand each other: capture → encoder, audio source → PCM
// writer, every piece → finalisation.
namespace vornel::recorder {

namespace fs = std::filesystem;

enum class ErrorKind { Unsupported, InvalidSource, Encoder, State, Project, Other };

// The user-facing text of a recorder failure: the kind's fixed prefix and the detail.
inline Error recorder_error(ErrorKind kind, const std::string& detail) {
    switch (kind) {
        case ErrorKind::Unsupported: return make_error("当前系统不支持此操作: " + detail);
        case ErrorKind::InvalidSource: return make_error("无效的录制源: " + detail);
        case ErrorKind::Encoder: return make_error("编码器错误: " + detail);
        case ErrorKind::State: return make_error("录制状态错误: " + detail);
        case ErrorKind::Project: return make_error("项目错误: " + detail);
        case ErrorKind::Other: break;
    }
    return make_error(detail);
}

using BgraView = platform::BgraView;

// A BGRA picture that owns its pixels.
struct VideoFrame {
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytes_per_row = 0;

    BgraView view() const { return {pixels.data(), width, height, bytes_per_row}; }
};

// Frame buffers kept for reuse: a fresh 3 MB buffer costs more to fault in and clear than to
// fill. Thread-safe.
class FrameBuffers {
public:
    explicit FrameBuffers(size_t keep) : m_keep(keep) {}

    // A buffer of `bytes` with whatever it held before, or a new one.
    std::vector<uint8_t> take(size_t bytes) {
        {
            std::lock_guard lock(m_mutex);
            for (auto it = m_free.begin(); it != m_free.end(); ++it) {
                if (it->size() != bytes) continue;
                std::vector<uint8_t> buffer = std::move(*it);
                m_free.erase(it);
                return buffer;
            }
        }
        return std::vector<uint8_t>(bytes);
    }

    void give(std::vector<uint8_t> buffer) {
        std::lock_guard lock(m_mutex);
        if (m_free.size() < m_keep) m_free.push_back(std::move(buffer));
    }

private:
    const size_t m_keep;
    std::mutex m_mutex;
    std::vector<std::vector<uint8_t>> m_free;
};

// A frame as the encoder takes it: 4:2:0 planar YUV of an even size, the Y plane and then the
// U and V planes, without padding (FFmpeg's "yuv420p").
struct YuvFrame {
    std::vector<uint8_t> planes;
    uint32_t width = 0;
    uint32_t height = 0;
    // When the screen showed this picture, on the recording clock's steady clock: the encoder
    // places the frame by it, however late the frame reaches it.
    RecordingClock::Clock::time_point captured_at{};
    std::shared_ptr<FrameBuffers> reuse;  // gets the planes back when the frame ends

    YuvFrame() = default;
    YuvFrame(const YuvFrame&) = default;
    YuvFrame(YuvFrame&&) noexcept = default;
    YuvFrame& operator=(const YuvFrame&) = default;
    YuvFrame& operator=(YuvFrame&&) noexcept = default;
    ~YuvFrame() {
        if (reuse && !planes.empty()) reuse->give(std::move(planes));
    }
};

// Interleaved 32-bit float samples.
struct AudioChunk {
    std::vector<float> samples;
    uint32_t sample_rate = 0;
    uint16_t channels = 0;
    // When its first sample was recorded, on the recording clock's clock; nothing when unknown,
    // and the block then counts as recorded when it is written.
    std::optional<RecordingClock::Clock::time_point> captured_at;
};

inline constexpr size_t kFrameChannelCapacity = 8;
inline constexpr size_t kAudioChannelCapacity = 1024;
using FrameChannel = BoundedChannel<YuvFrame>;
using AudioChannel = BoundedChannel<AudioChunk>;

// Pixels of the global screen space, as X11 gives them.
struct CaptureRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// Reported once, with the first frame.
struct CaptureReady {
    CaptureRect rect;
    double scale = 1.0;  // video pixels per screen pixel (below 1 when the video was scaled down)
    uint32_t pixel_width = 0;
    uint32_t pixel_height = 0;
    RecordingClock::Clock::time_point first_frame_at{};  // time zero of the recording
    bool pointer_in_picture = false;  // the pointer is drawn in the frames and has no track
};

struct CropRect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};

struct CaptureRequest {
    std::string source_id;  // "display:<id>" or "window:<id>"
    uint32_t fps = 30;
    std::optional<CropRect> crop;  // display sources only
};

// A running capture: frames flow into `frames` until `stop()` is called or the source ends,
// after which the channel is closed.
struct CaptureHandle {
    CaptureReady ready;
    std::shared_ptr<FrameChannel> frames;
    std::shared_ptr<std::atomic<uint64_t>> dropped_frames;
    std::function<void()> stop;  // thread-safe, idempotent
};

// A running sound source (the system's output, or a microphone): chunks flow into `chunks`
// until `stop()`, after which the channel is closed.
struct AudioSource {
    std::shared_ptr<AudioChannel> chunks;
    std::function<void()> stop;  // thread-safe, idempotent
};

// A PCM file a writer produced: interleaved f32le samples.
struct AudioTrack {
    fs::path path;
    uint32_t sample_rate = 0;
    uint16_t channels = 0;
};

enum class CursorKind { Move, Down, Up };

struct CursorSample {
    double t = 0;  // active seconds on the recording's timeline
    double x = 0;  // fractions of the capture rectangle
    double y = 0;
    CursorKind kind = CursorKind::Move;
    // The pointer was outside the captured picture: it has no position there. x and y then hold
    // the nearest edge, which is what readers that know no outside have always been given.
    bool outside = false;
};

// What the encoder thread produced.
struct EncodeOutcome {
    fs::path path;  // "screen.mp4"
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 0;
    uint64_t frames_encoded = 0;   // written to FFmpeg, repeats included
    uint64_t frames_repeated = 0;  // of those, copies of the picture before them
    uint64_t frames_dropped = 0;   // received but left out: too late for their place, or no room
};

}  // namespace vornel::recorder
