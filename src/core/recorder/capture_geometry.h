#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "core/recorder/recorder_types.h"

// The arithmetic of a capture: which source an identifier names, the part of a display a crop
// selects, and the video's pixel size. X11 gives rectangles in pixels, so a capture passes no
// scale; `scale` (pixels per unit of the rectangle) serves rectangles given in other units.
namespace vornel::recorder {

enum class SourceKind { Display, Window };

struct SourceId {
    SourceKind kind = SourceKind::Display;
    uint32_t number = 0;
};

// "display:<n>" or "window:<n>", n an unsigned decimal that fits 32 bits (a leading "+" is
// accepted). Anything else is the InvalidSource error naming the identifier.
Result<SourceId> parse_source_id(std::string_view id);

// The window a source id names, whose moves a recording follows; none for a display or a bad id.
std::optional<uint32_t> recorded_window(std::string_view id);

// A length in pixels: at least 0, truncated, at most 4294967295.
uint32_t pixel_length(double pixels);

struct PixelSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// The video size for a capture rectangle: at most 3840 pixels on the longer side, each side
// even and at least 2.
PixelSize output_size(const CaptureRect& rect, double scale = 1.0);

// A point of the global screen space seen from a capture rectangle.
struct PointInRect {
    double x = 0;  // fractions of the width and height, clamped to [0, 1]: outside, the nearest edge
    double y = 0;
    bool outside = false;  // not in the captured picture: it has no position there
};

// Inside is [x, x + width) × [y, y + height): a pointer's pixel at x + width is the first one
// beyond the picture. Nothing for a rectangle without area (or with NaN in it).
std::optional<PointInRect> point_in_rect(const CaptureRect& rect, double x, double y);

struct CroppedArea {
    CropRect pixels;      // the crop after clamping, pixels from the display's top-left
    CaptureRect source;   // the same in the display rectangle's units, relative to its origin
    CaptureRect capture;  // the same in those units, in the global screen space
};

// A crop as asked for: a width or height of 0 is refused, not clamped to a picture of 2 pixels.
Status check_crop_size(const CropRect& crop);

// Clamps a crop to the display: it keeps at least 2 pixels each way and starts at least 4 pixels
// before the right and bottom edges. A display of 3 pixels or less in either direction is the
// InvalidSource error "录制区域太小".
Result<CroppedArea> clamp_crop(const CaptureRect& display, double scale, const CropRect& crop);
// The same for a display rectangle in pixels, as X11 gives it.
inline Result<CroppedArea> clamp_crop(const CaptureRect& display, const CropRect& crop) {
    return clamp_crop(display, 1.0, crop);
}

}  // namespace vornel::recorder
