#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/worker_thread.h"
#include "core/recorder/recorder_types.h"
#include "core/recorder/recording_clock.h"
#include "platform/displays.h"

// The pointer track of a recording: where the pointer was and when the left button went down
// and up, on the recording's active timeline, kept as fractions of the recorded picture (or as
// outside it), and its file "cursor.json".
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

// What the pointer is measured against: the capture rectangle, or for a window source the
// window's content wherever it is at each reading, as the window's picture is recorded.
struct CursorArea {
    CaptureRect rect;                 // at the start, pixels of the global screen space
    std::optional<uint32_t> window;  // the recorded window, followed as it moves
};

// Turns pointer readings into samples. The last sample and button state survive pauses, so the
// first reading after a resume is compared with the last one before it. A pointer outside the
// area is one "outside" sample until it comes back (or a button changes), however it moves there.
class CursorTrackBuilder {
public:
    // `area` is where the picture was at the reading; `x_px`, `y_px` in pixels of the global
    // screen space. `active_secs` is asked only when the reading becomes a sample, so the clock
    // is read once per appended sample.
    void add(const CaptureRect& area, double x_px, double y_px, bool left_button_down,
             const std::function<double()>& active_secs);

    bool left_button_down() const { return m_last_pressed; }
    const std::vector<CursorSample>& samples() const { return m_samples; }
    std::vector<CursorSample> take() { return std::move(m_samples); }

private:
    std::vector<CursorSample> m_samples;
    bool m_last_pressed = false;
};

// One reading, for replaying a sampler run without a thread or a clock.
struct PointerReading {
    double t = 0;  // active seconds at the reading
    double x = 0;  // pixels of the global screen space
    double y = 0;
    bool left_button_down = false;
    bool paused = false;               // taken while the recording was paused: ignored
    std::optional<CaptureRect> area;  // where a followed window was then; else the fixed rectangle
};

std::vector<CursorSample> cursor_samples_from(const CaptureRect& rect, const std::vector<PointerReading>& readings);

// When the sampler takes its next reading, given the tick it just served and the time now: one
// period later, or now when it has fallen behind (missed ticks are not made up).
RecordingClock::Clock::time_point next_cursor_tick(RecordingClock::Clock::time_point tick,
                                                   RecordingClock::Clock::time_point now);

// The "vornel-cursor" thread: reads the pointer every tick while the clock runs, and between
// ticks takes each press and release of the left button as it comes (where the system tells
// button events; else the button is read with the pointer), until its stop source is asked to
// stop. Dropped without a join, it asks that and waits.
class CursorSampler {
public:
    // `displays` must outlive the sampler (or its join). Fails with "启动光标采样线程失败".
    // Thread-safe.
    static Result<CursorSampler> start(platform::Displays& displays, CursorArea area,
                                       std::shared_ptr<RecordingClock> clock, std::stop_source stop);

    // Waits for the thread (which ends within a tick of the stop request) and takes its samples
    // in time order; empty when the thread failed. Once only; owner only.
    std::vector<CursorSample> join() { return m_worker.join().value_or(std::vector<CursorSample>{}); }

private:
    CursorSampler() = default;

    WorkerThread<std::vector<CursorSample>> m_worker;
};

// What "cursor.json" holds.
struct CursorTrack {
    CaptureRect capture_rect;  // pixels of the global screen space
    double scale_factor = 1.0;  // video pixels per screen pixel
    std::vector<CursorSample> samples;
};

// Compact: {"captureRect":{"x","y","width","height"},"scaleFactor":…,"samples":[{"t","x","y","kind"}…]},
// numbers in their shortest round-trip form with ".0" on whole numbers, non-finite ones as null.
// A sample outside the picture adds "outside":true after "kind"; readers that do not know the
// member still find a position (the nearest edge) and a kind they know.
std::string serialize_cursor_track(const CursorTrack& track);
// Reads the same form back, and files without "outside"; null numbers read as NaN.
Result<CursorTrack> parse_cursor_track(std::string_view text);

// Writes beside the target and renames over it, so a failed write leaves no half file behind.
// The error is the system's text.
Status write_cursor_json(const fs::path& path, const CursorTrack& track);

}  // namespace vornel::recorder
