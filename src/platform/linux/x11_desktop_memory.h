#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/linux/x11_box.h"
#include "platform/screen_capture.h"

namespace vornel::platform::x11 {

// What the desktop showed at each pixel of an area the last time no window lay over it: the
// root window's own background, or whatever a compositor paints there (its own wallpaper, its
// plain fill). It stands in for the desktop where Vornel's windows cover it and no wallpaper
// pixmap is published. Pixels never seen take the colour seen most across the area. Pure
// memory, no X requests. Not thread-safe: the one thread that grabs uses it.
class DesktopMemory {
public:
    // Rows remembered per call: the area is split into this many bands, taken in turn.
    static constexpr int kBands = 8;

    // `area` in root coordinates. Nothing is allocated before the first remember().
    explicit DesktopMemory(const Box& area);

    // Remembers the next band of rows of `picture` (the whole area, as just read) outside
    // `windows` (root coordinates). One band per picture keeps the cost a fraction of a full
    // copy, and the whole area is seen again every kBands pictures.
    void remember(const BgraView& picture, const std::vector<Box>& windows);

    // The colour seen most at a grid of spots across the area, as 0x00RRGGBB; nothing before
    // any spot was seen.
    std::optional<uint32_t> colour() const;

    // Writes the desktop of `box` (root coordinates, inside the area) as 32-bit BGRX pixels
    // into `rows`: the pixels last seen, `fallback` (0x00RRGGBB) where none was.
    void paint(const Box& box, uint8_t* rows, size_t bytes_per_row, uint32_t fallback) const;

private:
    const Box m_area;
    std::vector<uint32_t> m_pixels;  // 0xAARRGGBB; alpha 0 where never seen
    int m_next_band = 0;
    // Reused from one call to the next: the windows over a band, in area coordinates, and the
    // columns they cover in one row.
    std::vector<Box> m_over;
    std::vector<std::pair<int, int>> m_spans;
};

}  // namespace vornel::platform::x11
