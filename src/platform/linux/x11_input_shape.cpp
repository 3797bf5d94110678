/*
 * Changes the input region of a window's direct parent when that parent is not the root: one
 * function empties it, the other copies the window's own region into it. Both flush, so the
 * request leaves without waiting for later Xlib calls.
 */
#include "platform/linux/x11_input_shape.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace vornel::platform::x11 {

namespace {

// The frame a reparenting window manager put around `window`, or 0.
Window frame_of(Display* display, Window window) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    return parent == root ? 0 : parent;
}

}  // namespace

void clear_frame_input_shape(Display* display, unsigned long window) {
    const Window frame = frame_of(display, window);
    if (!frame) return;
    // Setting a list of zero rectangles leaves an empty region, so no point of the frame takes
    // input.
    XShapeCombineRectangles(display, frame, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XFlush(display);
}

void copy_input_shape_to_frame(Display* display, unsigned long window) {
    const Window frame = frame_of(display, window);
    XWindowAttributes attributes;
    if (!frame || !XGetWindowAttributes(display, window, &attributes)) return;
    // The attributes give the window's position inside its parent, which shifts its region into
    // frame coordinates.
    XShapeCombineShape(display, frame, ShapeInput, attributes.x, attributes.y, window, ShapeInput, ShapeSet);
    XFlush(display);
}

}  // namespace vornel::platform::x11
