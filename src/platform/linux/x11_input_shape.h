#pragma once

#include <cstdint>

typedef struct _XDisplay Display;

namespace vornel::platform::x11 {

// Makes pointer input pass through the window manager's frame around `window` as well: a
// reparenting window manager gives its frame a full input region of its own, which would catch
// the clicks our click-through overlays let go. Harmless without a frame. Call from the thread
// that owns `display`.
void clear_frame_input_shape(Display* display, unsigned long window);

// Gives the window manager's frame around `window` the window's own input region, so that
// clicks outside that region pass through the frame as they pass through the window. Harmless
// without a frame. Call from the thread that owns `display`.
void copy_input_shape_to_frame(Display* display, unsigned long window);

}  // namespace vornel::platform::x11
