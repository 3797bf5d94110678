#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vornel {

struct PickedArea {
    std::string source_id;  // "display:<id>"
    uint32_t x = 0, y = 0, width = 0, height = 0;
};

struct FrameRect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};

struct CameraClip;  // core/recorder/camera_clip.h

// A value behind its own small lock, held only for a copy or a swap.
template <class T>
class Slot {
public:
    void set(T value) {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }
    std::optional<T> take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_value, std::nullopt);
    }
    std::optional<T> peek() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    void clear() { take(); }

private:
    mutable std::mutex m_mutex;
    std::optional<T> m_value;
};

// State shared by the windows and the commands. Each slot is independent; no code path holds
// two slot locks at once. Thread-safe.
struct UiState {
    Slot<std::string> pending_open;
    Slot<PickedArea> picked_area;
    Slot<FrameRect> frame_rect;
    // The camera clip keeps its own lock: checks and the take-out happen under it
    // (core/recorder/camera_clip.h).
    std::mutex camera_file_mutex;
    std::shared_ptr<CameraClip> camera_file;  // guarded by camera_file_mutex
};

}  // namespace vornel
