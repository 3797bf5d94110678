#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vornel::recorder {

// Time zero of the screen video, both audio files and the cursor track: the instant the first
// screen frame was captured. Active time excludes pauses and never goes below 0. Thread-safe;
// its lock is always taken after the controller's.
class RecordingClock {
public:
    using Clock = std::chrono::steady_clock;

    explicit RecordingClock(Clock::time_point started_at = Clock::now()) : m_started_at(started_at) {}

    double elapsed_secs(Clock::time_point now = Clock::now()) const {
        std::lock_guard lock(m_mutex);
        return active_secs_locked(now);
    }

    // The active time of an instant that may lie in the past (a frame's capture time), pauses
    // before it taken out; nothing when the instant falls within a pause (or after the stop,
    // which pauses the clock for good).
    std::optional<double> active_secs_at(Clock::time_point instant) const {
        std::lock_guard lock(m_mutex);
        if (m_paused_since && instant >= *m_paused_since) return std::nullopt;
        for (const auto& [from, to] : m_pauses)
            if (instant >= from && instant < to) return std::nullopt;
        return active_secs_locked(instant);
    }

    bool is_paused() const {
        std::lock_guard lock(m_mutex);
        return m_paused_since.has_value();
    }

    // Pausing twice keeps the first pause's start; resuming when not paused does nothing.
    void pause(Clock::time_point now = Clock::now()) {
        std::lock_guard lock(m_mutex);
        if (!m_paused_since) m_paused_since = now;
    }

    void resume(Clock::time_point now = Clock::now()) {
        std::lock_guard lock(m_mutex);
        if (m_paused_since) {
            m_pauses.emplace_back(*m_paused_since, std::max(now, *m_paused_since));
            m_paused_since.reset();
        }
    }

private:
    // Time since the start minus the parts of every pause that lie before `instant`.
    double active_secs_locked(Clock::time_point instant) const {
        auto active = instant - m_started_at;
        const auto before = [&](Clock::time_point from, Clock::time_point to) {
            return std::max(Clock::duration{0}, std::min(to, instant) - std::max(from, m_started_at));
        };
        for (const auto& [from, to] : m_pauses) active -= before(from, to);
        if (m_paused_since) active -= before(*m_paused_since, std::max(instant, *m_paused_since));
        const double secs = std::chrono::duration<double>(active).count();
        return secs > 0 ? secs : 0.0;
    }

    mutable std::mutex m_mutex;  // guards everything below
    Clock::time_point m_started_at;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> m_pauses;  // ended pauses, in order
    std::optional<Clock::time_point> m_paused_since;
};

// Whether the clock was running or paused at a reading.
enum class ClockState { Running, Paused };

// What a piece reads as "now" on the recording's clock: the steady clock, or a script in tests.
using TimeSource = std::function<RecordingClock::Clock::time_point()>;

// The position on a timeline of `rate` steps per second (video frames, audio frames) that an
// active time falls on: rounded half away from zero, at least 0 (also for NaN), saturating.
inline uint64_t timeline_index(double elapsed_secs, uint32_t rate) {
    const double index = std::round(elapsed_secs * rate);
    if (!(index > 0)) return 0;
    if (index >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<uint64_t>(index);
}

}  // namespace vornel::recorder
