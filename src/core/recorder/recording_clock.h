#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace vornel::recorder {

// Time zero of the screen video, both audio files and the cursor track. Active time excludes
// pauses and never goes below 0. Thread-safe; its lock is always taken after the controller's.
class RecordingClock {
public:
    using Clock = std::chrono::steady_clock;

    explicit RecordingClock(Clock::time_point started_at = Clock::now()) : m_started_at(started_at) {}

    double elapsed_secs(Clock::time_point now = Clock::now()) const {
        std::lock_guard lock(m_mutex);
        auto active = (now - m_started_at) - m_paused_total;
        if (m_paused_since) active -= now - *m_paused_since;
        const double secs = std::chrono::duration<double>(active).count();
        return secs > 0 ? secs : 0.0;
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
            m_paused_total += now - *m_paused_since;
            m_paused_since.reset();
        }
    }

private:
    mutable std::mutex m_mutex;  // guards everything below
    Clock::time_point m_started_at;
    Clock::duration m_paused_total{0};
    std::optional<Clock::time_point> m_paused_since;
};

}  // namespace vornel::recorder
