/*
 * Carries out the show and hide operations on the library, recorder, camera and annotation
 * windows. Each operation is a short series of requests to the window host, placing a window
 * before showing it where its position matters, and the recorder and camera ones then emit an
 * event for listeners. Apart from the library's optional log warnings, results are dropped, so a
 * failed request does not stop the steps after it.
 */
#include "core/windows/window_operations.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>

#include "base/log.h"
#include "core/windows/area_selection.h"

namespace vornel {

namespace {

constexpr std::string_view kShowLibraryFailed = "显示媒体库窗口失败: ";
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

// On a 1920x1080 monitor at 0,0 with scale 1, a 600x80 bar gets margin 10, spare width 1320 and
// spare height 990, so it goes to 660,990 and ends at 1070. With scale 2 the margin is 20 pixels.
WindowPosition recorder_bar_position(const platform::MonitorInfo& monitor, const platform::PixelSize& bar) {
    // 64-bit arithmetic: no sum or difference of these 32-bit values can overflow it.
    const int64_t margin = saturate_to_u32(std::round(monitor.scale * kBarMarginPoints));
    // The widths are compared before subtracting, so a bar wider than the monitor gives 0 and
    // stays at the left edge.
    const int64_t spare_width = monitor.width > bar.width ? monitor.width - bar.width : 0;
    const int64_t spare_height = std::max<int64_t>(0, int64_t{monitor.height} - (margin + bar.height));
    return {clamp_to_i32(monitor.x + spare_width / 2), clamp_to_i32(monitor.y + spare_height)};
}

void show_library(platform::WindowHost& windows, StepFailures failures) {
    using Step = Status (platform::WindowHost::*)(std::string_view);
    for (Step step : {&platform::WindowHost::show, &platform::WindowHost::unminimize, &platform::WindowHost::focus}) {
        const Status done = (windows.*step)(platform::kLibraryWindow);
        if (!done && failures == StepFailures::Log)
            log::warn(targets::windows, std::string(kShowLibraryFailed) + done.error());
    }
}

void show_recorder_bar(AppServices& services) {
    platform::WindowHost& windows = services.windows;
    // Placing needs both the monitor and the bar's size. It comes before showing, so that the bar
    // does not appear in its old place and then jump.
    if (const auto monitor = windows.current_monitor(platform::kRecorderWindow)) {
        if (const auto size = windows.outer_size(platform::kRecorderWindow)) {
            const WindowPosition position = recorder_bar_position(*monitor, *size);
            (void)windows.set_position(platform::kRecorderWindow, position.x, position.y);
        }
    }
    show_on_top(windows, platform::kRecorderWindow);
    services.events.emit(events::recorder_shown, Json(nullptr));
}

void show_recorder(AppServices& services) {
    (void)services.windows.hide(platform::kLibraryWindow);
    show_recorder_bar(services);
}

void hide_recorder(AppServices& services) { (void)services.windows.hide(platform::kRecorderWindow); }

void show_camera(AppServices& services) {
    show_on_top(services.windows, platform::kCameraWindow);
    emit_camera_visibility(services, true);
}

void hide_camera(AppServices& services) {
    (void)services.windows.hide(platform::kCameraWindow);
    // Sent whether or not the hide request succeeded: listeners learn what was asked for.
    emit_camera_visibility(services, false);
}

void start_annotation(AppServices& services) {
    // Sized before it is shown. If the display is unknown, the window still opens, with the
    // geometry it had.
    cover_display_under_pointer(services, platform::kAnnotationWindow);
    show_on_top(services.windows, platform::kAnnotationWindow);
}

void stop_annotation(AppServices& services) { (void)services.windows.hide(platform::kAnnotationWindow); }

}  // namespace vornel
