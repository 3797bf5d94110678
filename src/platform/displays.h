#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/screen_capture.h"

namespace vornel::platform {

struct PointerPosition {
    int32_t x = 0;  // pixels of the global screen space
    int32_t y = 0;
    bool left_button_down = false;
};

// One display (monitor) with its bounds in pixels of the global screen space.
struct DisplayInfo {
    uint32_t id = 0;  // stable for the session; "display:<id>" names it as a capture source
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    double scale = 1.0;  // device pixels per logical pixel (informational; bounds are pixels already)
    bool primary = false;
    std::string title;  // how the source list names it; empty: "显示器 n" in the system's order
};

// The left button's presses and releases as the input devices send them, each one: a click
// shorter than any polling period is still seen. Not thread-safe: one thread waits on it.
class ButtonEvents {
public:
    virtual ~ButtonEvents() = default;
    // Waits until an event arrives or `until` passes; the changes of the left button that have
    // arrived, in order (true: pressed), possibly none. Fails once the connection broke.
    virtual Result<std::vector<bool>> wait(std::chrono::steady_clock::time_point until) = 0;
};

// The displays and the pointer. Thread-safe.
class Displays {
public:
    virtual ~Displays() = default;
    // In the system's order; the main display is marked primary.
    virtual Result<std::vector<DisplayInfo>> list() = 0;
    virtual Result<PointerPosition> pointer() = 0;
    // Where a window's content is now, so that a recorded window is followed as it moves. Fails
    // when the window is gone.
    virtual Result<ScreenArea> window_area(uint32_t window_id) = 0;
    // A watch of the left button on a connection of its own. Fails where the system cannot tell
    // button events (then only the polled button state is known).
    virtual Result<std::unique_ptr<ButtonEvents>> watch_buttons() = 0;
};

}  // namespace vornel::platform
