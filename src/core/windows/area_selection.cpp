#include "core/windows/area_selection.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/log.h"
#include "core/windows/window_operations.h"

namespace vornel {

namespace {

// Right and bottom edges are exclusive: a display at x = 0 that is 1920 wide holds 0 to 1919, and
// 1920 belongs to its right-hand neighbour. The 64-bit sums can't overflow for displays far from
// the origin.
bool contains(const platform::DisplayInfo& display, const platform::PointerPosition& pointer) {
    const int64_t px = pointer.x, py = pointer.y;
    return px >= display.x && px < int64_t{display.x} + display.width && py >= display.y &&
           py < int64_t{display.y} + display.height;
}

// Position and size in physical pixels, converted the way every overlay is placed.
void place_over(platform::WindowHost& windows, std::string_view label, const DisplayGeometryPx& geometry) {
    (void)windows.set_position(label, saturate_to_i32(geometry.left), saturate_to_i32(geometry.top));
    (void)windows.set_size(label, saturate_to_u32(geometry.right - geometry.left),
                           saturate_to_u32(geometry.bottom - geometry.top));
}

Json rect_fields(const FrameRect& rect) {
    return Json{{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}};
}

// Serves only the debug log: which page the frame window really shows.
void log_frame_url(platform::WindowHost& windows) {
    // Checked first so that the page's URL is not asked for when the message would be dropped.
    if (!log::enabled(log::Level::Debug, targets::windows)) return;
    const auto url = windows.page_url(platform::kAreaFrameWindow);
    if (url) log::debug(targets::windows, "area-frame url = " + *url);
    else log::debug(targets::windows, "area-frame url err = " + url.error());
}

// Shows the frame overlay, wherever it was placed, outlining `rect`.
void outline_area(AppServices& services, const FrameRect& rect) {
    platform::WindowHost& windows = services.windows;
    (void)windows.show(platform::kAreaFrameWindow);
    (void)windows.set_keep_above(platform::kAreaFrameWindow, platform::KeepAbove::On);
    // Reaches a page that is already listening; the stored rectangle below covers the other case.
    services.events.emit(events::area_frame_show, rect_fields(rect));
    // The outline must not stand between the user and what lies under it.
    (void)windows.set_click_through(platform::kAreaFrameWindow);
    log_frame_url(windows);
    // For a frame page that loads after the event was sent.
    services.ui.frame_rect.set(rect);
}

}  // namespace

// Converting a double outside the integer's range is undefined behaviour, so the limits are
// handled before the cast. Within the range the fraction is cut off towards zero: -1.9 becomes -1.
int32_t saturate_to_i32(double value) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

// As above, with negative values becoming 0, so a rectangle whose right edge lies left of its left
// edge gets width 0.
uint32_t saturate_to_u32(double value) {
    if (std::isnan(value) || value <= 0) return 0;
    if (value >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(value);
}

// Prefers the display that holds the pointer, then the primary one, then the first in the list.
// Gives nothing when the pointer or the list can't be read, or the list is empty.
std::optional<uint32_t> display_under_pointer(platform::Displays& displays) {
    const auto pointer = displays.pointer();
    if (!pointer) return std::nullopt;
    const auto list = displays.list();
    if (!list) return std::nullopt;
    // Where displays overlap, the first match in list order wins.
    for (const platform::DisplayInfo& display : *list)
        if (contains(display, *pointer)) return display.id;
    for (const platform::DisplayInfo& display : *list)
        if (display.primary) return display.id;
    // A list without a marked main display: the first one stands in for it.
    if (!list->empty()) return list->front().id;
    return std::nullopt;
}

std::optional<DisplayGeometryPx> display_geometry_px(platform::Displays& displays, uint32_t display_id) {
    const auto list = displays.list();
    if (!list) return std::nullopt;
    for (const platform::DisplayInfo& display : *list) {
        if (display.id != display_id) continue;
        // Bounds are pixels of the global screen space already (X11 has no separate point space).
        const double left = display.x, top = display.y;
        // Edges rather than sizes: a display at x = 1920 that is 2560 wide has its right edge at
        // 4480. The sums are made in double, so they can't overflow.
        return DisplayGeometryPx{left, top, left + display.width, top + display.height};
    }
    // The id is not in the list, for instance because the display was unplugged after the id was
    // read.
    return std::nullopt;
}

// Only moves and resizes the window; showing it is left to the caller. Without a display or its
// geometry the window stays as it was.
void cover_display_under_pointer(AppServices& services, std::string_view label) {
    const auto display = display_under_pointer(services.displays);
    if (!display) return;
    const auto geometry = display_geometry_px(services.displays, *display);
    if (!geometry) return;
    place_over(services.windows, label, *geometry);
}

void pick_capture_area(AppServices& services) {
    platform::WindowHost& windows = services.windows;
    if (!windows.exists(platform::kAreaPickerWindow)) return;
    cover_display_under_pointer(services, platform::kAreaPickerWindow);
    (void)windows.show(platform::kAreaPickerWindow);
    (void)windows.set_keep_above(platform::kAreaPickerWindow, platform::KeepAbove::On);
    (void)windows.focus(platform::kAreaPickerWindow);
}

// The display is the one under the pointer at this moment, which becomes the source id, such as
// "display:3". Without one it returns the error before anything is stored, sent or hidden.
Status complete_area_pick(AppServices& services, const FrameRect& rect) {
    const auto display = display_under_pointer(services.displays);
    if (!display) return make_error(std::string(kNoDisplayUnderPointer));
    const std::string source_id = "display:" + std::to_string(*display);
    // Stored before the event goes out, so a listener that looks the area up in response finds the
    // new one.
    services.ui.picked_area.set(PickedArea{source_id, rect.x, rect.y, rect.width, rect.height});
    Json picked = Json{{"sourceId", source_id}};
    picked.update(rect_fields(rect));
    services.events.emit(events::area_picked, picked);

    platform::WindowHost& windows = services.windows;
    (void)windows.hide(platform::kAreaPickerWindow);
    // Read again rather than kept from the picker: the display may have changed since.
    const auto geometry = display_geometry_px(services.displays, *display);
    // The outline is optional: without geometry or a frame window the pick still counts, and the
    // recorder bar is shown all the same.
    if (geometry && windows.exists(platform::kAreaFrameWindow)) {
        place_over(windows, platform::kAreaFrameWindow, *geometry);
        outline_area(services, rect);
    }
    show_recorder_bar(services);
    return {};
}

// Leaves the stored area alone, so one picked earlier survives a cancelled second pick.
void cancel_area_pick(AppServices& services) {
    (void)services.windows.hide(platform::kAreaPickerWindow);
    services.events.emit(events::area_cancelled, Json(nullptr));
    show_recorder_bar(services);
}

void hide_area_frame(AppServices& services) {
    if (!services.windows.exists(platform::kAreaFrameWindow)) return;
    // A frame page that loads only now (its window is made at the first pick) must not bring
    // back an outline that was put away.
    services.ui.frame_rect.clear();
    services.events.emit(events::area_frame_hide, Json(nullptr));
    (void)services.windows.hide(platform::kAreaFrameWindow);
}

// Hands over the rectangle that outline_area stored, and shows the frame window only if there was
// one.
std::optional<FrameRect> take_area_frame(AppServices& services) {
    log::info(targets::windows, "take_area_frame 被调用");
    auto rect = services.ui.frame_rect.take();
    if (rect) (void)services.windows.show(platform::kAreaFrameWindow);
    return rect;
}

void hide_area_frame_before_recording(AppServices& services) { hide_area_frame(services); }

// The rectangle comes from the caller. The window is not placed again, so the outline returns on
// the display where the frame window was last put.
void restore_area_frame_after_failed_start(AppServices& services, const FrameRect& rect) {
    if (services.windows.exists(platform::kAreaFrameWindow)) outline_area(services, rect);
}

// Clears only the picked area; the frame's rectangle is kept separately and is not affected.
void forget_area_after_recording_start(AppServices& services) { services.ui.picked_area.clear(); }

}  // namespace vornel
