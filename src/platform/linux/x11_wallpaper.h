#pragma once

#include "platform/linux/x11_box.h"
// Last: the X headers define macros such as None.
#include "platform/linux/x11_window_props.h"

namespace vornel::platform::x11 {

// The desktop background a wallpaper setter published on the root window (_XROOTPMAP_ID, else
// ESETROOT_PMAP_ID). Many desktops publish none (a plain root colour, or a compositor that paints
// the wallpaper itself); then only the screen shows what the desktop looks like. Not
// thread-safe: the one thread that uses its connection uses it.
class Wallpaper {
public:
    // `format` is the root visual's. Nothing is read before read().
    Wallpaper(Display* display, Window root, XRenderPictFormat* format, const CaptureAtoms& atoms);
    ~Wallpaper();
    Wallpaper(const Wallpaper&) = delete;
    Wallpaper& operator=(const Wallpaper&) = delete;

    // Takes the wallpaper published now.
    void read();

    // Reads it again when a setter has published another. PropertyChange must be selected on
    // the root.
    void handle(const XPropertyEvent& event);

    // A wallpaper is published, and its pixmap exists.
    bool available() const { return m_picture != 0; }

    // Paints the part `box` of the wallpaper into `target` at (x, y). Needs available().
    void paint(Picture target, const Box& box, int x, int y) const;

private:
    Display* m_display;
    const Window m_root;
    XRenderPictFormat* const m_format;
    const Atom m_xrootpmap_id;
    const Atom m_esetroot_pmap_id;
    Picture m_picture = 0;  // 0 while there is none
};

}  // namespace vornel::platform::x11
