/*
 * Fills in the desktop under windows from pixels grabbed earlier. remember() copies one horizontal
 * band of a picture, leaves out the columns that windows cover, and marks what it copied in the
 * top byte. colour() and paint() read that mark, so both give an answer while parts of the area
 * are still unseen.
 */
#include "platform/linux/x11_desktop_memory.h"

#include <algorithm>
#include <cstring>

namespace vornel::platform::x11 {

namespace {

// A seen black pixel is stored as 0xFF000000, which keeps it apart from the 0 of a pixel never
// seen.
constexpr uint32_t kSeen = 0xFF000000;
// The spots whose colours decide the desktop's colour: enough that a few icons or a small
// window do not outvote the background.
constexpr int kGridColumns = 16;
constexpr int kGridRows = 9;

}  // namespace

DesktopMemory::DesktopMemory(const Box& area) : m_area(area) {}

void DesktopMemory::remember(const BgraView& picture, const std::vector<Box>& windows) {
    if (m_area.empty() || picture.width < uint32_t(m_area.width) || picture.height < uint32_t(m_area.height)) return;
    if (m_pixels.empty()) m_pixels.assign(size_t(m_area.width) * size_t(m_area.height), 0);
    // Multiplying before dividing makes the bands meet without gaps at any height: 100 rows give
    // 0–12, 12–25 and so on up to 87–100.
    const int first = m_area.height * m_next_band / kBands;
    const int last = m_area.height * (m_next_band + 1) / kBands;
    m_next_band = (m_next_band + 1) % kBands;

    const Box band{m_area.x, m_area.y + first, m_area.width, last - first};
    m_over.clear();
    for (const Box& window : windows) {
        const Box part = window.intersect(band);
        if (!part.empty()) m_over.push_back({part.x - m_area.x, part.y - m_area.y, part.width, part.height});
    }
    for (int y = first; y < last; ++y) {
        m_spans.clear();
        for (const Box& box : m_over)
            if (y >= box.y && y < box.y + box.height) m_spans.emplace_back(box.x, box.x + box.width);
        std::sort(m_spans.begin(), m_spans.end());
        const uint8_t* source = picture.pixels + size_t(y) * picture.bytes_per_row;
        uint32_t* target = m_pixels.data() + size_t(y) * size_t(m_area.width);
        const auto copy = [&](int from, int to) {
            if (from >= to) return;
            std::memcpy(target + from, source + size_t(from) * 4, size_t(to - from) * 4);
            for (int x = from; x < to; ++x) target[x] |= kSeen;
        };
        // x is the first column not yet copied or covered. With spans 10–50 and 20–30 in 100
        // columns, 0–10 is copied, the nested span leaves x at 50, and 50–100 follows.
        int x = 0;
        for (const auto& [left, right] : m_spans) {
            copy(x, left);
            x = std::max(x, right);
        }
        copy(x, m_area.width);
    }
}

std::optional<uint32_t> DesktopMemory::colour() const {
    if (m_pixels.empty()) return std::nullopt;
    std::vector<uint32_t> seen;
    seen.reserve(kGridColumns * kGridRows);
    for (int row = 0; row < kGridRows; ++row) {
        // The middle of the grid cell, so no spot falls on the edge: of 1080 rows, the first spot
        // is at 60 and the last at 1020.
        const int y = (2 * row + 1) * m_area.height / (2 * kGridRows);
        for (int column = 0; column < kGridColumns; ++column) {
            const int x = (2 * column + 1) * m_area.width / (2 * kGridColumns);
            const uint32_t pixel = m_pixels[size_t(y) * size_t(m_area.width) + size_t(x)];
            if (pixel & kSeen) seen.push_back(pixel & ~kSeen);
        }
    }
    if (seen.empty()) return std::nullopt;
    std::sort(seen.begin(), seen.end());
    uint32_t best = seen.front();
    size_t best_count = 0;
    // Equal colours are neighbours after the sort, so each run's length is its count. On a tie the
    // smaller value stays.
    for (size_t i = 0; i < seen.size();) {
        size_t j = i;
        while (j < seen.size() && seen[j] == seen[i]) ++j;
        if (j - i > best_count) {
            best = seen[i];
            best_count = j - i;
        }
        i = j;
    }
    return best;
}

void DesktopMemory::paint(const Box& box, uint8_t* rows, size_t bytes_per_row, uint32_t fallback) const {
    for (int y = 0; y < box.height; ++y) {
        uint8_t* target = rows + size_t(y) * bytes_per_row;
        const int area_y = box.y - m_area.y + y;
        for (int x = 0; x < box.width; ++x) {
            uint32_t pixel = fallback;
            if (!m_pixels.empty()) {
                const uint32_t seen = m_pixels[size_t(area_y) * size_t(m_area.width) + size_t(box.x - m_area.x + x)];
                if (seen & kSeen) pixel = seen;
            }
            std::memcpy(target + size_t(x) * 4, &pixel, 4);
        }
    }
}

}  // namespace vornel::platform::x11
