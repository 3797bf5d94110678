/*
 * Empties the input region of a window's direct parent, unless that parent is the root.
 */
#include "platform/linux/x11_input_shape.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace vornel::platform::x11 {

void clear_frame_input_shape(Display* display, unsigned long window) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
    if (children) XFree(children);
    if (parent == 0 || parent == root) return;
    // Setting zero rectangles leaves an empty region; ShapeInput keeps the frame's visible shape.
    XShapeCombineRectangles(display, parent, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XFlush(display);
}

}  // namespace vornel::platform::x11
