#pragma once

#include <cstdint>
#include <string_view>

#include "core/bridge/services.h"
#include "platform/windows.h"

namespace vornel {

// What becomes of a failing window request: a warning in the log, or nothing.
enum class StepFailures { Log, Ignore };

struct WindowPosition {
    int32_t x = 0;
    int32_t y = 0;
};

// Where the recorder bar goes on a monitor: centred horizontally, its bottom edge 10 points
// above the monitor's bottom edge; on a monitor smaller than the bar, pinned to its left or top.
WindowPosition recorder_bar_position(const platform::MonitorInfo& monitor, const platform::PixelSize& bar);

// The window operations below are thread-safe: the window host posts its requests to the main
// loop. None of them fails; a missing window is skipped and failing requests are ignored.

// Shows, un-minimises and focuses the library window, each step tried even if one before failed.
void show_library(platform::WindowHost& windows, StepFailures failures);
// Places the recorder bar on the monitor that holds it, shows it on top with focus and
// announces "recorder://shown". The bar keeps its last position when it cannot be placed.
void show_recorder_bar(AppServices& services);

void show_recorder(AppServices& services);
void hide_recorder(AppServices& services);
void show_camera(AppServices& services);
void hide_camera(AppServices& services);
void start_annotation(AppServices& services);
void stop_annotation(AppServices& services);

}  // namespace vornel
