/*
 * Pins the arithmetic that turns a recording source and an optional crop into pixels and points.
 * Source ids are parsed strictly, pointer positions become fractions of the captured rectangle,
 * and output sizes are capped and made even. clamp_crop takes a crop in display pixels and returns
 * it clamped in pixels, in points relative to the display and in points on the screen; its capture
 * rectangle can then go to output_size. The tables cover the limits on either side, including
 * empty, negative and NaN sizes.
 */
#include "core/recorder/capture_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace vornel::recorder {
namespace {

TEST(CaptureGeometrySourceId, ParsesDisplaysAndWindows) {
    struct Case {
        const char* id;
        SourceKind kind;
        uint32_t number;
    };
    // Numbers go up to the largest 32-bit value. One leading plus and leading zeros are accepted,
    // so different texts can name the same source.
    const Case cases[] = {
        {"display:1", SourceKind::Display, 1},
        {"display:0", SourceKind::Display, 0},
        {"window:4294967295", SourceKind::Window, 4294967295u},
        {"window:+42", SourceKind::Window, 42},
        {"display:007", SourceKind::Display, 7},
    };
    for (const Case& c : cases) {
        auto parsed = parse_source_id(c.id);
        ASSERT_TRUE(parsed.ok()) << c.id << ": " << parsed.error();
        EXPECT_EQ(parsed->kind, c.kind) << c.id;
        EXPECT_EQ(parsed->number, c.number) << c.id;
    }
}

TEST(CaptureGeometrySourceId, RejectsMalformedIdsNamingThem) {
    // The kind is case-sensitive, and the number must fill the rest of the text without blanks, a
    // minus or a second sign. 4294967296 is one past the 32-bit range and is refused rather than
    // wrapped to 0. The error repeats the id exactly as given.
    const char* ids[] = {"display:abc", "screen:1",   "window:99999999999", "display",   "display:",
                         "display:+",   "display:-1", "window:4294967296",  "Display:1", "display: 1",
                         "display:1:2", "display:1 ", "window:++1",         ":1",        ""};
    for (const char* id : ids) {
        auto parsed = parse_source_id(id);
        ASSERT_FALSE(parsed.ok()) << id;
        EXPECT_EQ(parsed.error(), std::string("无效的录制源: ") + id);
    }
}

TEST(CaptureGeometrySourceId, NamesTheRecordedWindowOnlyForWindowSources) {
    EXPECT_EQ(recorded_window("window:4194311"), std::optional<uint32_t>(4194311));
    // A valid display and a malformed window id both give nullopt, so a caller cannot tell them
    // apart here.
    EXPECT_EQ(recorded_window("display:1"), std::nullopt);
    EXPECT_EQ(recorded_window("window:x"), std::nullopt);
}

// A pointer's pixel against a capture rectangle of 400 × 200 at (100, 50), in pixels of the
// screen: inside is [100, 500) × [50, 250); outside, the fractions are the nearest edge's.
TEST(CaptureGeometryPointInRect, InsideIsTheRectanglesPixelsAndOutsideHasTheNearestEdge) {
    constexpr CaptureRect rect{100, 50, 400, 200};
    struct Case {
        double x, y;
        double fx, fy;
        bool outside;
    };
    // The fraction is the distance from the left or top edge divided by the side: x = 499 gives
    // 399 / 400 = 0.9975. At x = 500 it reaches 1.0 and the pixel is already outside.
    const Case cases[] = {
        {100, 50, 0.0, 0.0, false},          // the top-left pixel
        {300, 150, 0.5, 0.5, false},         // the middle
        {499, 249, 0.9975, 0.995, false},    // the bottom-right pixel
        {500, 150, 1.0, 0.5, true},          // the first pixel right of it
        {300, 250, 0.5, 1.0, true},          // the first pixel below it
        {99, 150, 0.0, 0.5, true},           // the last pixel left of it
        {300, 49, 0.5, 0.0, true},           // the last pixel above it
        {-1000, -1000, 0.0, 0.0, true},      // far off, on another monitor
        {2000, 900, 1.0, 1.0, true},
    };
    for (const Case& c : cases) {
        const auto point = point_in_rect(rect, c.x, c.y);
        ASSERT_TRUE(point.has_value()) << c.x << ", " << c.y;
        EXPECT_DOUBLE_EQ(point->x, c.fx) << c.x << ", " << c.y;
        EXPECT_DOUBLE_EQ(point->y, c.fy) << c.x << ", " << c.y;
        EXPECT_EQ(point->outside, c.outside) << c.x << ", " << c.y;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Without a positive width and height there is nothing to divide by, so no point is returned.
    // NaN needs its own case because it compares false with any number.
    for (const CaptureRect empty : {CaptureRect{0, 0, 0, 200}, CaptureRect{0, 0, 400, -1}, CaptureRect{0, 0, nan, 1}})
        EXPECT_FALSE(point_in_rect(empty, 10, 10).has_value());
}

TEST(CaptureGeometryOutputSize, CapsTheLongerSideAt3840AndKeepsSidesEven) {
    struct Case {
        const char* name;
        CaptureRect rect;
        double scale;
        PixelSize expected;
    };
    // Sides are scaled to pixels, shrunk together if the longer one exceeds 3840, and rounded down
    // to even numbers of at least 2. The 5K display is 5120 × 2880 pixels, and the factor 0.75
    // makes it 3840 × 2160. The wide strip shrinks by 0.48, so its height of 10 becomes 4.8 and
    // then 4. The odd crop is 101 × 51 pixels and loses one on each side.
    const Case cases[] = {
        {"5K display at 2x", {0, 0, 2560, 1440}, 2.0, {3840, 2160}},
        {"1080p", {0, 0, 1920, 1080}, 1.0, {1920, 1080}},
        {"odd crop at 2x", {0, 0, 50.5, 25.5}, 2.0, {100, 50}},
        {"odd sides round down", {0, 0, 1281, 721}, 1.0, {1280, 720}},
        {"exactly 3840 wide", {0, 0, 3840, 2160}, 1.0, {3840, 2160}},
        {"portrait too tall", {0, 0, 2160, 7680}, 1.0, {1080, 3840}},
        {"wide strip", {0, 0, 8000, 10}, 1.0, {3840, 4}},
        {"a sliver keeps 2", {0, 0, 1, 1}, 1.0, {2, 2}},
        {"empty keeps 2", {0, 0, 0, 0}, 1.0, {2, 2}},
        {"negative is empty", {0, 0, -5, 300}, 1.0, {2, 300}},
    };
    for (const Case& c : cases) {
        const PixelSize size = output_size(c.rect, c.scale);
        EXPECT_EQ(size.width, c.expected.width) << c.name;
        EXPECT_EQ(size.height, c.expected.height) << c.name;
    }
}

TEST(CaptureGeometryPixelLength, TruncatesAndStaysInRange) {
    EXPECT_EQ(pixel_length(1919.99), 1919u);
    EXPECT_EQ(pixel_length(-3), 0u);
    // Converting NaN, a negative or a too large double straight to an unsigned integer is
    // undefined in C++, so these values have to be caught first.
    EXPECT_EQ(pixel_length(std::nan("")), 0u);
    EXPECT_EQ(pixel_length(1e12), 4294967295u);
    EXPECT_EQ(pixel_length(std::numeric_limits<double>::infinity()), 4294967295u);
}

struct CropCase {
    const char* name;
    // In points, while crop and expected_pixels are in pixels; scale links the two.
    CaptureRect display;
    double scale;
    CropRect crop;
    CropRect expected_pixels;
};

TEST(CaptureGeometryCrop, ClampsInsideTheDisplay) {
    const CaptureRect screen{0, 0, 1920, 1080};
    // The origin is moved first, so that at least 4 pixels of the display remain: x = 5000 becomes
    // 1920 - 4 = 1916. The size is then cut to the room left, as 1920 - 1800 = 120 shows, and
    // raised to 2 if smaller. For the 2x display the edge is at 1440 * 2 = 2880 pixels, which
    // leaves 10 from 2870.
    const CropCase cases[] = {
        {"inside", screen, 1.0, {100, 50, 640, 360}, {100, 50, 640, 360}},
        {"x beyond the right edge", screen, 1.0, {5000, 10, 300, 300}, {1916, 10, 4, 300}},
        {"y beyond the bottom edge", screen, 1.0, {10, 1080, 300, 300}, {10, 1076, 300, 4}},
        {"too wide for the room left", screen, 1.0, {1800, 0, 500, 100}, {1800, 0, 120, 100}},
        {"below 2 becomes 2", screen, 1.0, {0, 0, 0, 1}, {0, 0, 2, 2}},
        {"the whole display", screen, 1.0, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        {"display of 4 pixels", {0, 0, 4, 4}, 1.0, {3, 3, 10, 10}, {0, 0, 4, 4}},
        {"pixels of a 2x display", {0, 0, 1440, 900}, 2.0, {2870, 0, 100, 100}, {2870, 0, 10, 100}},
    };
    for (const CropCase& c : cases) {
        auto area = clamp_crop(c.display, c.scale, c.crop);
        ASSERT_TRUE(area.ok()) << c.name << ": " << area.error();
        EXPECT_EQ(area->pixels.x, c.expected_pixels.x) << c.name;
        EXPECT_EQ(area->pixels.y, c.expected_pixels.y) << c.name;
        EXPECT_EQ(area->pixels.width, c.expected_pixels.width) << c.name;
        EXPECT_EQ(area->pixels.height, c.expected_pixels.height) << c.name;
    }
}

TEST(CaptureGeometryCrop, ConvertsPixelsToPointsOfTheDisplayAndTheScreen) {
    // A second display at 2x, right of a 1920-point-wide first one.
    auto area = clamp_crop({1920, -100, 1440, 900}, 2.0, {11, 20, 101, 51});
    ASSERT_TRUE(area.ok()) << area.error();
    // source counts from the display's own corner: 11 pixels at 2x are 5.5 points.
    EXPECT_DOUBLE_EQ(area->source.x, 5.5);
    EXPECT_DOUBLE_EQ(area->source.y, 10);
    EXPECT_DOUBLE_EQ(area->source.width, 50.5);
    EXPECT_DOUBLE_EQ(area->source.height, 25.5);
    // capture adds the display's place on the screen: 1920 + 5.5 across and -100 + 10 down. The
    // negative origin must be carried through, since a display can stand higher than the first
    // one.
    EXPECT_DOUBLE_EQ(area->capture.x, 1925.5);
    EXPECT_DOUBLE_EQ(area->capture.y, -90);
    EXPECT_DOUBLE_EQ(area->capture.width, 50.5);
    EXPECT_DOUBLE_EQ(area->capture.height, 25.5);
    const PixelSize video = output_size(area->capture, 2.0);
    // 50.5 points at 2x are 101 pixels, rounded down to an even 100.
    EXPECT_EQ(video.width, 100u);
    EXPECT_EQ(video.height, 50u);
}

TEST(CaptureGeometryCrop, ADisplayOfThreePixelsIsTooSmall) {
    // One short side is enough to refuse the display, however long the other is.
    const CaptureRect displays[] = {{0, 0, 3, 1080}, {0, 0, 1920, 3}, {0, 0, 1.9, 900}, {0, 0, 0, 0}};
    for (const CaptureRect& display : displays) {
        auto area = clamp_crop(display, 1.0, {0, 0, 100, 100});
        ASSERT_FALSE(area.ok()) << display.width << "x" << display.height;
        EXPECT_EQ(area.error(), "无效的录制源: 录制区域太小");
    }
    // At 2x a 1.5-point display is 3 pixels: still too small; 2 points are 4 pixels: enough.
    EXPECT_FALSE(clamp_crop({0, 0, 1.5, 100}, 2.0, {0, 0, 1, 1}).ok());
    EXPECT_TRUE(clamp_crop({0, 0, 2, 100}, 2.0, {0, 0, 1, 1}).ok());
}

}  // namespace
}  // namespace vornel::recorder
