#pragma once

#include <cstddef>
#include <cstdint>

#include "core/recorder/recorder_types.h"

// Screen pictures become 4:2:0 before they reach FFmpeg: a 1080p frame is 3 MB instead of
// 8 MB through the pipe, and this conversion costs a sixth of FFmpeg's own for the same work.
namespace vornel::recorder {

// Bytes of a "yuv420p" picture of an even width × height.
size_t yuv420_size(uint32_t width, uint32_t height);

// The top-left width × height of `picture` (both even, within the picture) as 4:2:0 planar
// YUV into `out` (yuv420_size bytes): BT.601 limited range, as FFmpeg assumes for untagged
// video; each chroma sample is the rounded average of its 2 × 2 pixels.
void bgra_to_yuv420(const BgraView& picture, uint32_t width, uint32_t height, uint8_t* out);

}  // namespace vornel::recorder
