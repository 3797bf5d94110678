#pragma once

#include <cstdint>

typedef struct _XDisplay Display;

namespace vornel::platform::x11 {

// Makes pointer input pass through the window manager's frame around `window` as well: a
// reparenting window manager gives its frame a full input region of its own, which would catch
// the clicks our click-through overlays let go. Harmless without a frame. Call from the thread
// that owns `display`.
void clear_frame_input_shape(Display* display, unsigned long window);

}  // namespace vornel::platform::x11
