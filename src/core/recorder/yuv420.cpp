/*
 * Converts a BGRA picture to planar 4:2:0 YUV two rows at a time, because each chroma sample
 * covers a 2 × 2 block. For each pair of rows, bgra_to_yuv420 works out the addresses in the
 * source and in the three output planes. With SSE2, blocks of 16 columns are converted first and
 * the scalar loop finishes the row; otherwise the scalar loop does it all. Both paths give the
 * same bytes, so a changed coefficient or rounding term has to change in both.
 */
#include "core/recorder/yuv420.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vornel::recorder {

namespace {

// 8-bit fixed point; the biases hold the offsets (16, 128) and the rounding half.
uint8_t luma(uint32_t b, uint32_t g, uint32_t r) { return uint8_t((66 * r + 129 * g + 25 * b + 0x1080) >> 8); }
// The coefficients sum to zero, so any grey gives exactly 128. Pure blue gives (112 · 255 + 32896)
// >> 8 = 240 and pure yellow 16, so the cast to 8 bits loses nothing.
uint8_t blue_difference(int32_t b, int32_t g, int32_t r) { return uint8_t((112 * b - 74 * g - 38 * r + 0x8080) >> 8); }
uint8_t red_difference(int32_t b, int32_t g, int32_t r) { return uint8_t((112 * r - 94 * g - 18 * b + 0x8080) >> 8); }

// Two neighbouring picture rows with their own luma rows and the one U and one V row they share.
struct RowPair {
    const uint8_t* top;
    const uint8_t* bottom;
    uint8_t* luma_top;
    uint8_t* luma_bottom;
    uint8_t* u;
    uint8_t* v;
};

// Converts the columns from `from` up to `width`. Both must be even: each step reads and writes
// columns x and x + 1, and x / 2 is the chroma column.
void convert_pairs(const RowPair& rows, uint32_t from, uint32_t width) {
    for (uint32_t x = from; x < width; x += 2) {
        const uint8_t* a = rows.top + size_t(x) * 4;
        const uint8_t* c = rows.bottom + size_t(x) * 4;
        rows.luma_top[x] = luma(a[0], a[1], a[2]);
        rows.luma_top[x + 1] = luma(a[4], a[5], a[6]);
        rows.luma_bottom[x] = luma(c[0], c[1], c[2]);
        rows.luma_bottom[x + 1] = luma(c[4], c[5], c[6]);
        // The 2 rounds the average to nearest: 10, 11, 11, 11 sum to 43, and (43 + 2) >> 2 = 11,
        // where plain truncation would give 10.
        const int32_t b = (a[0] + a[4] + c[0] + c[4] + 2) >> 2;
        const int32_t g = (a[1] + a[5] + c[1] + c[5] + 2) >> 2;
        const int32_t r = (a[2] + a[6] + c[2] + c[6] + 2) >> 2;
        rows.u[x / 2] = blue_difference(b, g, r);
        rows.v[x / 2] = red_difference(b, g, r);
    }
}

#if defined(__SSE2__)

// Eight pixels' components in 16-bit lanes.
struct Components {
    __m128i b, g, r;
};

Components components(const uint8_t* pixels) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16));
    const __m128i low_byte = _mm_set1_epi32(0xFF);
    const auto component = [&](int shift) {
        // Masked values are at most 255, so the signed saturation of the pack alters none of them.
        // Pixels stay in order, the four of `first` in the low lanes.
        return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(first, shift), low_byte),
                               _mm_and_si128(_mm_srli_epi32(second, shift), low_byte));
    };
    return {component(0), component(8), component(16)};
}

// The sums stay below 2^16, so wrapping 16-bit lanes give the scalar results exactly.
__m128i luma8(const Components& c) {
    __m128i y = _mm_add_epi16(_mm_mullo_epi16(c.r, _mm_set1_epi16(66)), _mm_mullo_epi16(c.g, _mm_set1_epi16(129)));
    y = _mm_add_epi16(y, _mm_mullo_epi16(c.b, _mm_set1_epi16(25)));
    // White sums to 56100 + 4224 = 60324, which is negative as a signed lane, so the shift has to
    // be the logical one; it gives 235.
    return _mm_srli_epi16(_mm_add_epi16(y, _mm_set1_epi16(0x1080)), 8);
}

// One component of 16 pixels on two rows → the 8 rounded averages of their 2 × 2 blocks.
__m128i block_averages(__m128i top_left, __m128i bottom_left, __m128i top_right, __m128i bottom_right) {
    const __m128i one = _mm_set1_epi16(1);
    // Multiplying by one and adding neighbouring lanes joins two columns already summed over both
    // rows. A block's sum is at most 4 · 255 = 1020, which fits the pack below.
    const __m128i left = _mm_madd_epi16(_mm_add_epi16(top_left, bottom_left), one);
    const __m128i right = _mm_madd_epi16(_mm_add_epi16(top_right, bottom_right), one);
    return _mm_srli_epi16(_mm_add_epi16(_mm_packs_epi32(left, right), _mm_set1_epi16(2)), 2);
}

// (112·main − first·a − second·b + bias) >> 8; in range, so wrapping lanes are exact.
__m128i difference8(__m128i main, __m128i a, short first, __m128i b, short second) {
    // The bias is negative as a short but has the same 16 bits. After the subtraction the lane,
    // read as unsigned, lies between 4336 and 61456, hence the logical shift.
    const __m128i plus = _mm_add_epi16(_mm_mullo_epi16(main, _mm_set1_epi16(112)), _mm_set1_epi16(short(0x8080)));
    const __m128i minus = _mm_add_epi16(_mm_mullo_epi16(a, _mm_set1_epi16(first)), _mm_mullo_epi16(b, _mm_set1_epi16(second)));
    return _mm_srli_epi16(_mm_sub_epi16(plus, minus), 8);
}

// Returns the first column it left unconverted, always a multiple of 16. A width of 1366 returns
// 1360 and leaves 6 columns to the scalar loop; a width below 16 returns 0.
uint32_t convert_pairs_sse2(const RowPair& rows, uint32_t width) {
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const Components a0 = components(rows.top + size_t(x) * 4);
        const Components a1 = components(rows.top + size_t(x) * 4 + 32);
        const Components c0 = components(rows.bottom + size_t(x) * 4);
        const Components c1 = components(rows.bottom + size_t(x) * 4 + 32);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.luma_top + x), _mm_packus_epi16(luma8(a0), luma8(a1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.luma_bottom + x), _mm_packus_epi16(luma8(c0), luma8(c1)));
        const __m128i b = block_averages(a0.b, c0.b, a1.b, c1.b);
        const __m128i g = block_averages(a0.g, c0.g, a1.g, c1.g);
        const __m128i r = block_averages(a0.r, c0.r, a1.r, c1.r);
        const __m128i u = difference8(b, g, 74, r, 38);
        const __m128i v = difference8(r, g, 94, b, 18);
        // Sixteen pixels give only 8 chroma bytes. A full 16-byte store would run past them, at
        // the end of the last V row beyond the output buffer.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.u + x / 2), _mm_packus_epi16(u, u));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.v + x / 2), _mm_packus_epi16(v, v));
    }
    return x;
}

#endif

}  // namespace

// Widening before the multiplication keeps the product out of 32-bit arithmetic. 1920 × 1080 gives
// 3110400 bytes.
size_t yuv420_size(uint32_t width, uint32_t height) { return size_t(width) * height * 3 / 2; }

void bgra_to_yuv420(const BgraView& picture, uint32_t width, uint32_t height, uint8_t* out) {
    uint8_t* const luma_plane = out;
    uint8_t* const u_plane = luma_plane + size_t(width) * height;
    uint8_t* const v_plane = u_plane + size_t(width / 2) * (height / 2);
    for (uint32_t y = 0; y + 1 < height; y += 2) {
        // Source rows are bytes_per_row apart, which may exceed width · 4, while output rows
        // follow each other without gaps.
        const RowPair rows{picture.pixels + size_t(y) * picture.bytes_per_row,
                           picture.pixels + size_t(y + 1) * picture.bytes_per_row,
                           luma_plane + size_t(y) * width,
                           luma_plane + size_t(y + 1) * width,
                           u_plane + size_t(y / 2) * (width / 2),
                           v_plane + size_t(y / 2) * (width / 2)};
#if defined(__SSE2__)
        // The vector part runs first, as an argument, and its result is the column where the
        // scalar loop starts. For a width divisible by 16 that loop does nothing.
        convert_pairs(rows, convert_pairs_sse2(rows, width), width);
#else
        convert_pairs(rows, 0, width);
#endif
    }
}

}  // namespace vornel::recorder
