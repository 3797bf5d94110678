#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "core/bridge/services.h"
#include "core/bridge/ui_state.h"
#include "platform/displays.h"

namespace vornel {

inline constexpr std::string_view kNoDisplayUnderPointer = "无法确定光标所在显示器";

// A display's bounds in physical pixels.
struct DisplayGeometryPx {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// Conversions to window coordinates that saturate at the type's range; not-a-number becomes 0.
int32_t saturate_to_i32(double value);
uint32_t saturate_to_u32(double value);

// The functions below are thread-safe: the platform services are, and UiState slots lock
// themselves. The commands run on the main loop, so the steps of two of them never interleave.

// The first display whose bounds hold the pointer (left and top edges inclusive, right and
// bottom exclusive); the main display when the pointer is in a gap between displays. Nothing
// when the pointer or the display list cannot be read.
std::optional<uint32_t> display_under_pointer(platform::Displays& displays);
// The display's bounds in pixels of the global screen space. Nothing when it is not listed.
std::optional<DisplayGeometryPx> display_geometry_px(platform::Displays& displays, uint32_t display_id);
// Moves and sizes the window over the display under the pointer; does nothing when that
// display or its geometry is unknown.
void cover_display_under_pointer(AppServices& services, std::string_view label);

// Lays the picker over the display under the pointer, on top and focused so that it gets Escape.
void pick_capture_area(AppServices& services);
// Keeps the dragged rectangle as the picked area, announces it, outlines it with the frame
// overlay and brings the recorder bar back. Fails only when the display under the pointer is
// unknown, and then changes nothing.
Status complete_area_pick(AppServices& services, const FrameRect& rect);
// Hides the picker and brings the recorder bar back; the picked area and the frame stay.
void cancel_area_pick(AppServices& services);
// Hides the frame overlay; the picked area and the frame rectangle stay.
void hide_area_frame(AppServices& services);
// Takes the rectangle waiting for the frame page, once, and shows the frame window if there was one.
std::optional<FrameRect> take_area_frame(AppServices& services);
// Before a recording starts: hides the frame overlay. It spans the whole display, so while it is
// on the screen a display recording counts all of its picture as ours, to be painted again from
// what lies beneath; and the outline must never show during a recording.
void hide_area_frame_before_recording(AppServices& services);
// After a start that failed with the area `rect` chosen: outlines it again, as before the start.
void restore_area_frame_after_failed_start(AppServices& services, const FrameRect& rect);
// After a recording started: forgets the picked area.
void forget_area_after_recording_start(AppServices& services);

}  // namespace vornel
