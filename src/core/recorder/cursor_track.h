#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "core/recorder/recorder_types.h"
#include "core/recorder/recording_clock.h"
#include "platform/displays.h"

// The pointer track of a recording: where the pointer was and when the left button went down
// and up, on the recording's active timeline, kept as fractions of the capture rectangle, and
// its file "cursor.json".
namespace vornel::recorder {

namespace fs = std::filesystem;

// 60 Hz.
inline constexpr std::chrono::nanoseconds kCursorTickPeriod{16'666'667};
// A move smaller than this fraction of the rectangle in both directions, with the button
// unchanged, is no new sample: a resting pointer adds nothing.
inline constexpr double kCursorMoveThreshold = 0.0002;

// "move", "down", "up".
std::string_view cursor_kind_name(CursorKind kind);
std::optional<CursorKind> parse_cursor_kind(std::string_view name);

// Turns pointer readings into samples, one reading per tick. The last sample and button state
// survive pauses, so the first reading after a resume is compared with the last one before it.
class CursorTrackBuilder {
public:
    explicit CursorTrackBuilder(const CaptureRect& rect) : m_rect(rect) {}

    // `x_px`, `y_px` in pixels of the global screen space. `active_secs` is asked only when the
    // reading becomes a sample, so the clock is read once per appended sample.
    void add(double x_px, double y_px, bool left_button_down, const std::function<double()>& active_secs);

    const std::vector<CursorSample>& samples() const { return m_samples; }
    std::vector<CursorSample> take() { return std::move(m_samples); }

private:
    CaptureRect m_rect;
    std::vector<CursorSample> m_samples;
    bool m_last_pressed = false;
};

// One tick's reading, for replaying a sampler run without a thread or a clock.
struct PointerReading {
    double t = 0;  // active seconds at the reading
    double x = 0;  // pixels of the global screen space
    double y = 0;
    bool left_button_down = false;
    bool paused = false;  // taken while the recording was paused: ignored
};

std::vector<CursorSample> cursor_samples_from(const CaptureRect& rect, const std::vector<PointerReading>& readings);

// When the sampler takes its next reading, given the tick it just served and the time now: one
// period later, or now when it has fallen behind (missed ticks are not made up).
RecordingClock::Clock::time_point next_cursor_tick(RecordingClock::Clock::time_point tick,
                                                   RecordingClock::Clock::time_point now);

// The "vornel-cursor" thread: reads the pointer every tick while the clock runs, until the stop
// flag is set.
class CursorSampler {
public:
    // `displays` must outlive the sampler (or its join). Fails with "启动光标采样线程失败".
    static Result<CursorSampler> start(platform::Displays& displays, CaptureRect rect,
                                       std::shared_ptr<RecordingClock> clock, StopFlag stop);

    CursorSampler(CursorSampler&&) noexcept = default;
    CursorSampler& operator=(CursorSampler&&) noexcept;
    CursorSampler(const CursorSampler&) = delete;
    CursorSampler& operator=(const CursorSampler&) = delete;
    // Sets the stop flag and waits, when nobody joined.
    ~CursorSampler();

    // Waits for the thread (which ends within a tick of the stop flag being set) and takes its
    // samples in time order; empty when the thread failed. Once only.
    std::vector<CursorSample> join();

private:
    CursorSampler() = default;
    void stop_and_join();

    StopFlag m_stop;
    // Written by the thread only, read after it is joined; on the heap so a move keeps it in place.
    std::unique_ptr<std::vector<CursorSample>> m_result;
    std::thread m_thread;
};

// What "cursor.json" holds.
struct CursorTrack {
    CaptureRect capture_rect;  // pixels of the global screen space
    double scale_factor = 1.0;  // video pixels per screen pixel
    std::vector<CursorSample> samples;
};

// Compact: {"captureRect":{"x","y","width","height"},"scaleFactor":…,"samples":[{"t","x","y","kind"}…]},
// numbers in their shortest round-trip form with ".0" on whole numbers, non-finite ones as null.
std::string serialize_cursor_track(const CursorTrack& track);
// Reads the same form back; null numbers read as NaN.
Result<CursorTrack> parse_cursor_track(std::string_view text);

// Writes beside the target and renames over it, so a failed write leaves no half file behind.
// The error is the system's text.
Status write_cursor_json(const fs::path& path, const CursorTrack& track);

}  // namespace vornel::recorder
