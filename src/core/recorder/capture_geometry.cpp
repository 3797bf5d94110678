/*
 * Reads source ids and does the arithmetic between a display's coordinates and video pixels:
 * output size, relative pointer position and crop area. The functions keep no state. Lengths turn
 * into pixels through one helper that rounds down and limits the range, and the sizes and crops
 * build on it.
 */
#include "core/recorder/capture_geometry.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace vornel::recorder {

namespace {

constexpr double kMaxVideoSide = 3840.0;
constexpr double kMaxPixelLength = 4294967295.0;

// Accepts decimal digits with at most one leading plus sign; `out` is written only on success.
bool parse_u32(std::string_view text, uint32_t& out) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the text is:
        // 4294967295 passes, 4294967296 fails.
        if (value > UINT32_MAX) return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

// Even, and at least 2.
uint32_t video_side(double pixels) {
    const uint32_t length = std::max<uint32_t>(pixel_length(pixels), 2);
    // Clearing the lowest bit rounds down to even: 1081 becomes 1080, and the minimum of 2 stays
    // 2.
    return length & ~1u;
}

}  // namespace

Result<SourceId> parse_source_id(std::string_view id) {
    const size_t colon = id.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view kind = id.substr(0, colon);
        SourceId source;
        const bool known_kind = kind == "display" || kind == "window";
        source.kind = kind == "window" ? SourceKind::Window : SourceKind::Display;
        // An unknown kind was provisionally set to Display above, so `known_kind` must be tested
        // before the source is returned.
        if (known_kind && parse_u32(id.substr(colon + 1), source.number)) return source;
    }
    return recorder_error(ErrorKind::InvalidSource, std::string(id));
}

std::optional<uint32_t> recorded_window(std::string_view id) {
    const auto source = parse_source_id(id);
    if (!source || source->kind != SourceKind::Window) return std::nullopt;
    return source->number;
}

uint32_t pixel_length(double pixels) {
    // NaN fails every comparison and ends up 0.
    if (!(pixels > 0)) return 0;
    // Limited before the cast, because converting a double beyond the range of uint32_t is
    // undefined; infinity ends up as 4294967295.
    return static_cast<uint32_t>(std::min(std::trunc(pixels), kMaxPixelLength));
}

PixelSize output_size(const CaptureRect& rect, double scale) {
    const double width = rect.width * scale;
    const double height = rect.height * scale;
    // An empty rectangle divides by zero: the ratio is infinite and the minimum keeps 1.
    const double ratio = std::min(1.0, kMaxVideoSide / std::max(width, height));
    // One ratio for both sides keeps the shape: 5120 × 2880 gives 0.75 and so 3840 × 2160. Smaller
    // pictures are not enlarged.
    return {video_side(width * ratio), video_side(height * ratio)};
}

std::optional<PointInRect> point_in_rect(const CaptureRect& rect, double x, double y) {
    // Written as negations so that a NaN size is refused along with zero and negative ones.
    if (!(rect.width > 0) || !(rect.height > 0)) return std::nullopt;
    const double fx = (x - rect.x) / rect.width;
    const double fy = (y - rect.y) / rect.height;
    // The right and bottom edges count as outside: at x = rect.x + rect.width, fx is 1.
    const bool inside = fx >= 0 && fx < 1 && fy >= 0 && fy < 1;
    return PointInRect{std::clamp(fx, 0.0, 1.0), std::clamp(fy, 0.0, 1.0), !inside};
}

Status check_crop_size(const CropRect& crop) {
    // Zero has to be refused here, since `clamp_crop` raises it to 2 pixels without an error.
    if (crop.width == 0 || crop.height == 0) return make_error("录制区域的宽和高必须大于 0");
    return {};
}

Result<CroppedArea> clamp_crop(const CaptureRect& display, double scale, const CropRect& crop) {
    const uint32_t display_width = pixel_length(display.width * scale);
    const uint32_t display_height = pixel_length(display.height * scale);
    // The axis clamp subtracts 4 from these unsigned lengths, which would wrap around for anything
    // smaller.
    if (display_width <= 3 || display_height <= 3) return recorder_error(ErrorKind::InvalidSource, "录制区域太小");

    const auto clamp_axis = [](uint32_t start, uint32_t length, uint32_t limit, uint32_t& out_start,
                               uint32_t& out_length) {
        // Leaves at least 4 pixels of room: with a limit of 1920, start 1919 and length 100 become
        // 1916 and 4.
        out_start = std::min(start, limit - 4);
        const uint32_t room = limit - out_start;
        out_length = length < 2 ? 2 : std::min(length, room);
    };
    CroppedArea area;
    clamp_axis(crop.x, crop.width, display_width, area.pixels.x, area.pixels.width);
    clamp_axis(crop.y, crop.height, display_height, area.pixels.y, area.pixels.height);

    // Divides pixels back into display units, relative to the display's corner: at scale 2, pixel
    // 200 lies at 100. The capture rectangle then adds the display's own origin.
    area.source = {area.pixels.x / scale, area.pixels.y / scale, area.pixels.width / scale, area.pixels.height / scale};
    area.capture = {display.x + area.source.x, display.y + area.source.y, area.source.width, area.source.height};
    return area;
}

}  // namespace vornel::recorder
