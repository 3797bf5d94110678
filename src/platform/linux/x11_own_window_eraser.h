#pragma once

#include <memory>
#include <vector>

#include "platform/linux/x11_box.h"
#include "platform/linux/x11_server_image.h"
#include "platform/linux/x11_wallpaper.h"
#include "platform/linux/x11_window_stack.h"

namespace vornel::platform::x11 {

// Takes this process's windows out of pictures of a screen area: where one of them lies over the
// area, that part is painted again as the screen would look without them, from the Composite
// pixmaps of the other windows in stacking order (the annotation overlay among them), on the
// wallpaper. For each own window over the area:
//
//   wallpaper (or black) ──┐
//   other windows' pixmaps ┴─Render─► scratch pixmap ──ServerImage (patch)──► rows of the picture
//
// Not thread-safe: the one thread that uses its connection uses it.
class OwnWindowEraser {
public:
    // Composite 0.2 and Render, which it needs.
    static bool supported(Display* display);

    // Redirects every top-level window to a pixmap of its own and starts following the stack
    // and the wallpaper. `area` is the part of the root the pictures show; `transfer` comes from
    // ServerImage::probe_transfer on this connection. Needs supported(display).
    static std::unique_ptr<OwnWindowEraser> start(Display* display, Window root, const Box& area,
                                                  ServerImage::Transfer transfer);
    ~OwnWindowEraser();
    OwnWindowEraser(const OwnWindowEraser&) = delete;
    OwnWindowEraser& operator=(const OwnWindowEraser&) = delete;

    // Follows an event of the root or of one of this process's windows.
    void handle(const XEvent& event);

    // Paints `picture`, just read from the area, again where this process's windows lie.
    void erase(ServerImage& picture);

private:
    OwnWindowEraser(Display* display, Window root, const Box& area, ServerImage::Transfer transfer,
                    const CaptureAtoms& atoms);

    void paint_without_own_windows(const Box& box, size_t index, ServerImage& picture);

    Display* m_display;
    const Window m_root;
    const Box m_area;
    const ServerImage::Transfer m_transfer;
    Visual* const m_visual;  // the root's
    const int m_depth;
    XRenderPictFormat* const m_root_format;
    WindowStack m_stack;
    Wallpaper m_wallpaper;
    Pixmap m_scratch = 0;
    Picture m_scratch_picture = 0;
    std::vector<std::unique_ptr<ServerImage>> m_patches;  // one per own window painted over
};

}  // namespace vornel::platform::x11
