/*
 * Checks the conversion of BGRA pictures to planar YUV 4:2:0 against BT.601 limited range. One
 * test uses plain colours with known results, the other random pictures compared with a
 * floating-point reference. Both convert through the same helper and read the result through
 * accessors that take pixel coordinates, for the chroma planes as well. Widths and row lengths
 * vary so that block processing, leftover pixels, row padding and cropping are all exercised.
 */
#include "core/recorder/yuv420.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vornel::recorder {
namespace {

// The planes lie back to back: Y, then U, then V, with a quarter as many bytes in U and in V as in
// Y. For 34 x 2, Y takes 68 bytes, U starts at 68 and V at 85. The offsets hold only for an even
// width and height.
struct Planes {
    std::vector<uint8_t> bytes;
    uint32_t width;
    uint32_t height;

    int y(uint32_t x, uint32_t row) const { return bytes[size_t(row) * width + x]; }
    int u(uint32_t x, uint32_t row) const { return bytes[size_t(width) * height + chroma(x, row)]; }
    int v(uint32_t x, uint32_t row) const { return bytes[size_t(width) * height * 5 / 4 + chroma(x, row)]; }
    // Four neighbouring pixels share one sample, so both coordinates are halved. At width 34,
    // pixels 2 and 3 of rows 0 and 1 all give index 1, and row 2 starts at 17.
    size_t chroma(uint32_t x, uint32_t row) const { return size_t(row / 2) * (width / 2) + x / 2; }
};

// The size may be smaller than the picture's, in which case the right and bottom edges are left
// out.
Planes convert(const VideoFrame& picture, uint32_t width, uint32_t height) {
    Planes out{std::vector<uint8_t>(yuv420_size(width, height)), width, height};
    bgra_to_yuv420(picture.view(), width, height, out.bytes.data());
    return out;
}

// The variant seeds the generator, so a failing picture can be reproduced. Row padding gets random
// bytes too, so a converter that took it for pixels would give wrong values.
VideoFrame random_picture(uint32_t width, uint32_t height, uint32_t bytes_per_row, uint32_t variant) {
    VideoFrame picture{std::vector<uint8_t>(size_t(bytes_per_row) * height), width, height, bytes_per_row};
    std::mt19937 random(variant);
    for (uint8_t& byte : picture.pixels) byte = uint8_t(random());
    return picture;
}

// BT.601 limited range from its defining real-valued equations.
struct Reference {
    double y, u, v;
};
// Channels run from 0 to 255, in the pixels' byte order. White gives Y = 16 + 219 = 235, and the
// chroma weights sum to zero, so any grey gives exactly 128. Nothing is rounded here.
Reference bt601(double b, double g, double r) {
    return {16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255, 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255,
            128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255};
}

TEST(Yuv420, PlainColoursHaveTheirTextbookValues) {
    struct Case {
        uint8_t b, g, r;
        int y, u, v;
        int tolerance;
    };
    const Case cases[] = {
        {0, 0, 0, 16, 128, 128, 0},        // black: the range's ends exactly
        {255, 255, 255, 235, 128, 128, 0}, // white
        {0, 0, 255, 82, 90, 240, 1},       // red (81.5, 90.2, 240)
        {0, 255, 0, 145, 54, 34, 1},       // green (144.6, 53.8, 34.2)
        {255, 0, 0, 41, 240, 110, 1},      // blue (41.0, 240, 109.8)
    };
    for (const Case& c : cases) {
        // 34 pixels wide: the 16-pixel blocks and the pixels after them.
        VideoFrame picture{std::vector<uint8_t>(34 * 4 * 2), 34, 2, 34 * 4};
        for (size_t i = 0; i < picture.pixels.size(); i += 4) {
            picture.pixels[i] = c.b, picture.pixels[i + 1] = c.g, picture.pixels[i + 2] = c.r;
            picture.pixels[i + 3] = 0x80;  // alpha plays no part
        }
        const Planes out = convert(picture, 34, 2);
        // Each chroma sample is checked twice, once for each pixel column it covers.
        for (uint32_t x = 0; x < 34; ++x) {
            ASSERT_NEAR(out.y(x, 0), c.y, c.tolerance) << x;
            ASSERT_NEAR(out.y(x, 1), c.y, c.tolerance) << x;
            ASSERT_NEAR(out.u(x, 0), c.u, c.tolerance) << x;
            ASSERT_NEAR(out.v(x, 0), c.v, c.tolerance) << x;
        }
    }
}

TEST(Yuv420, EveryPixelMatchesTheReferenceWhateverTheWidthAndPadding) {
    struct Case {
        uint32_t width, height, bytes_per_row, converted_width, converted_height;
    };
    const Case cases[] = {
        {2, 2, 8, 2, 2},
        {16, 4, 64, 16, 4},
        {18, 2, 72, 18, 2},
        {34, 6, 34 * 4 + 12, 34, 6},  // padded rows
        {65, 49, 65 * 4 + 4, 64, 48}, // the odd column and row left out
        {1922, 4, 1922 * 4, 1922, 4},
    };
    for (const Case& c : cases) {
        const VideoFrame picture = random_picture(c.width, c.height, c.bytes_per_row, c.width);
        const Planes out = convert(picture, c.converted_width, c.converted_height);
        // Rows are stepped by bytes_per_row, not by width * 4, which would drift in padded rows.
        const auto at = [&](uint32_t x, uint32_t y) { return &picture.pixels[size_t(y) * c.bytes_per_row + x * 4]; };
        double worst = 0;
        for (uint32_t y = 0; y < c.converted_height; ++y) {
            for (uint32_t x = 0; x < c.converted_width; ++x) {
                const uint8_t* p = at(x, y);
                worst = std::max(worst, std::abs(out.y(x, y) - bt601(p[0], p[1], p[2]).y));
                // Chroma is compared once per 2 x 2 block, at its top left pixel. The converted
                // size is even, so x + 1 and y + 1 stay inside the picture.
                if (x % 2 || y % 2) continue;
                double b = 0, g = 0, r = 0;
                // The reference averages the four pixels before converting them. One full blue
                // pixel among three black ones gives b = 63.75 and so U = 128 + 28 = 156.
                for (const uint8_t* q : {at(x, y), at(x + 1, y), at(x, y + 1), at(x + 1, y + 1)})
                    b += q[0] / 4.0, g += q[1] / 4.0, r += q[2] / 4.0;
                const Reference expected = bt601(b, g, r);
                worst = std::max({worst, std::abs(out.u(x, y) - expected.u), std::abs(out.v(x, y) - expected.v)});
            }
        }
        // Rounding may cost up to one level in any plane. The largest error is reported once per
        // size, and the remaining sizes still run.
        EXPECT_LE(worst, 1.0) << c.width << "x" << c.height;
    }
}

}  // namespace
}  // namespace vornel::recorder
