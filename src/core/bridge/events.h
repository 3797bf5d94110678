#pragma once

#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vornel {

// Every event the system broadcasts. The pages' typed bridge is generated from this table.
struct EventSpec {
    std::string_view name;
    std::string_view payload_type;  // TypeScript
};

namespace events {
inline constexpr std::string_view recorder_state = "recorder://state";
inline constexpr std::string_view recorder_level = "recorder://level";
inline constexpr std::string_view recorder_shown = "recorder://shown";
inline constexpr std::string_view area_picked = "area://picked";
inline constexpr std::string_view area_cancelled = "area://cancelled";
inline constexpr std::string_view area_frame_show = "area-frame://show";
inline constexpr std::string_view area_frame_hide = "area-frame://hide";
inline constexpr std::string_view camera_visibility = "camera://visibility";
inline constexpr std::string_view library_open_project = "library://open-project";
// Project folders appeared, changed or vanished on disk (another process, a file manager).
inline constexpr std::string_view library_projects_changed = "library://projects-changed";
inline constexpr std::string_view captions_progress = "captions://progress";
}  // namespace events

inline constexpr EventSpec kEvents[] = {
    {events::recorder_state, "{ phase: string; projectId: string | null; elapsedSec: number; error: string | null }"},
    {events::recorder_level, "{ level: number }"},
    {events::recorder_shown, "null"},
    {events::area_picked, "{ sourceId: string; x: number; y: number; width: number; height: number }"},
    {events::area_cancelled, "null"},
    {events::area_frame_show, "{ x: number; y: number; width: number; height: number }"},
    {events::area_frame_hide, "null"},
    {events::camera_visibility, "{ visible: boolean }"},
    {events::library_open_project, "string"},
    {events::library_projects_changed, "null"},
    {events::captions_progress, "{ projectId: string; phase: string; progress: number | null }"},
};

// Broadcasts events to every listener (the pages, a command-line session). Thread-safe: emit may
// be called from any thread; listeners are called on the emitting thread and must not block.
class EventBus {
public:
    using Listener = std::function<void(std::string_view name, const Json& payload)>;

    void subscribe(Listener listener) {
        std::lock_guard lock(m_mutex);
        m_listeners.push_back(std::move(listener));
    }

    void emit(std::string_view name, const Json& payload) const {
        std::vector<Listener> listeners;
        {
            std::lock_guard lock(m_mutex);
            listeners = m_listeners;
        }
        for (const auto& listener : listeners) listener(name, payload);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Listener> m_listeners;
};

}  // namespace vornel
