#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"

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
};

// The displays and the pointer. Thread-safe.
class Displays {
public:
    virtual ~Displays() = default;
    // In the system's order; the main display is marked primary.
    virtual Result<std::vector<DisplayInfo>> list() = 0;
    virtual Result<PointerPosition> pointer() = 0;
};

}  // namespace vornel::platform
