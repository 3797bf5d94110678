/*
 * Shows, hides and places the application's windows and exposes six of these operations as
 * commands. Showing a window on top means showing it, keeping it above others and focusing it, in
 * that order. Window calls are best effort: a failed step does not stop the ones after it, and at
 * most a warning is logged. Event listeners are told when the recorder bar is shown and when the
 * camera's visibility changes.
 */
#include "core/window_commands.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>

#include "core/app.h"
#include "core/area_selection.h"
#include "core/command_table.h"
#include "core/dispatcher.h"
#include "core/events.h"
#include "core/log.h"

namespace vornel {

namespace {

constexpr std::string_view kShowLibraryFailed = "显示媒体库窗口失败: ";
// Multiplied by the monitor's scale before use: 10 pixels at scale 1, 20 at scale 2.
constexpr double kBarMarginPoints = 10.0;

int32_t clamp_to_i32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

void show_on_top(platform::WindowHost& windows, std::string_view label) {
    (void)windows.show(label);
    (void)windows.set_keep_above(label, platform::KeepAbove::On);
    (void)windows.focus(label);
}

void emit_camera_visibility(AppServices& services, bool visible) {
    services.events.emit(events::camera_visibility, Json{{"visible", visible}});
}

}  // namespace

// Centres the bar horizontally and sets it just above the monitor's bottom edge. On a 1920 × 1080
// monitor at (0, 0) with scale 1, a 600 × 80 bar goes to x = 1320 / 2 = 660 and y = 1080 - 90 =
// 990.
WindowPosition recorder_bar_position(const platform::MonitorInfo& monitor, const platform::PixelSize& bar) {
    // 64-bit arithmetic: no sum or difference of these 32-bit values can overflow it.
    const int64_t margin = saturate_to_u32(std::round(monitor.scale * kBarMarginPoints));
    // A bar larger than the monitor leaves no spare room, so it starts at the monitor's left or
    // top edge instead of before it.
    const int64_t spare_width = monitor.width > bar.width ? monitor.width - bar.width : 0;
    const int64_t spare_height = std::max<int64_t>(0, int64_t{monitor.height} - (margin + bar.height));
    return {clamp_to_i32(monitor.x + spare_width / 2), clamp_to_i32(monitor.y + spare_height)};
}

void show_library(platform::WindowHost& windows, StepFailures failures) {
    using Step = Status (platform::WindowHost::*)(std::string_view);
    // Every step is tried even after one has failed, and each failure is logged separately when
    // the caller asked for that.
    for (Step step : {&platform::WindowHost::show, &platform::WindowHost::unminimize, &platform::WindowHost::focus}) {
        const Status done = (windows.*step)(kLibraryWindow);
        if (!done && failures == StepFailures::Log)
            log::warn(targets::commands, std::string(kShowLibraryFailed) + done.error());
    }
}

void show_recorder_bar(AppServices& services) {
    platform::WindowHost& windows = services.windows;
    // Placed before it is shown, so it does not appear elsewhere and then jump. When the monitor
    // or the size can't be read, the bar is shown without being moved.
    if (const auto monitor = windows.current_monitor(kRecorderWindow)) {
        if (const auto size = windows.outer_size(kRecorderWindow)) {
            const WindowPosition position = recorder_bar_position(*monitor, *size);
            (void)windows.set_position(kRecorderWindow, position.x, position.y);
        }
    }
    show_on_top(windows, kRecorderWindow);
    services.events.emit(events::recorder_shown, Json(nullptr));
}

void show_recorder(AppServices& services) {
    (void)services.windows.hide(kLibraryWindow);
    show_recorder_bar(services);
}

void hide_recorder(AppServices& services) { (void)services.windows.hide(kRecorderWindow); }

void show_camera(AppServices& services) {
    show_on_top(services.windows, kCameraWindow);
    emit_camera_visibility(services, true);
}

void hide_camera(AppServices& services) {
    (void)services.windows.hide(kCameraWindow);
    emit_camera_visibility(services, false);
}

void start_annotation(AppServices& services) {
    // The window is fitted to the display first and shown afterwards. If no display is found it
    // keeps its present place and size, and is still shown.
    cover_display_under_pointer(services, kAnnotationWindow);
    show_on_top(services.windows, kAnnotationWindow);
}

void stop_annotation(AppServices& services) { (void)services.windows.hide(kAnnotationWindow); }

void register_window_commands(Dispatcher& dispatcher, AppServices& services) {
    using Operation = void (*)(AppServices&);
    const std::pair<std::string_view, Operation> operations[] = {
        {"show_recorder", &show_recorder},       {"hide_recorder", &hide_recorder},
        {"show_camera", &show_camera},           {"hide_camera", &hide_camera},
        {"start_annotation", &start_annotation}, {"stop_annotation", &stop_annotation},
    };
    for (const auto& [name, operation] : operations) {
        // The handler keeps a reference to `services`, which must therefore outlive it, but a copy
        // of the function pointer, since the table is local. The operations return nothing, so the
        // reply is null even when a window call failed.
        dispatcher.set_handler(name, [&services, operation](const CallContext&, const Args&) -> Result<Json> {
            operation(services);
            return Json(nullptr);
        });
    }
}

}  // namespace vornel
