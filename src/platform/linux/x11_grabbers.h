#pragma once

#include <memory>

#include "base/result.h"
#include "platform/screen_capture.h"

// The X11 frame grabbers behind X11ScreenCapture (x11_display_grabber.cpp,
// x11_window_grabber.cpp). Each opens a connection of its own, so it can be used on any one
// thread while others list windows or grab other sources.
namespace vornel::platform::x11 {

// Thread-safe. Pictures of an area of the screen (MIT-SHM), without Vornel's windows (this
// process's, and those of the shell's window class): where one of them lies over the area, that
// part is painted again from the Composite pixmaps of the windows beneath (and above) it, in
// stacking order, on the desktop (see OwnWindowEraser). The annotation overlay
// (kAnnotationWindowTitle) is kept; over the places of our other windows, as far as its page has
// drawn since it was shown (see DrawnParts).
Result<std::unique_ptr<FrameGrabber>> open_display_grabber(const ScreenArea& area);

// Thread-safe. Pictures of one window's own content from its Composite pixmap, whatever covers
// it. The window going away ends the source; a hidden one gives no picture.
Result<std::unique_ptr<FrameGrabber>> open_window_grabber(uint32_t window_id);

}  // namespace vornel::platform::x11
