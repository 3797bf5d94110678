#pragma once

#include <vector>

#include "platform/linux/x11_window_stack.h"

namespace vornel::platform::x11 {

// Which parts of the annotation overlays' pixmaps their pages have drawn. When the server gives a
// window a new pixmap (it is mapped, or grows) the pixmap starts as a copy of the screen there,
// Vornel's other windows included, or as whatever a window manager's frame holds, and keeps it
// until the page draws over it: only the parts drawn since are the overlay's. Drawing is followed
// through Damage on the overlay's client, which outlives the frames a window manager makes and
// drops each time it is shown. Not thread-safe: the one thread that uses its connection uses it.
class DrawnParts {
public:
    // Damage, which it needs.
    static bool supported(Display* display);

    // Needs supported(display).
    explicit DrawnParts(Display* display);
    ~DrawnParts();
    DrawnParts(const DrawnParts&) = delete;
    DrawnParts& operator=(const DrawnParts&) = delete;

    // Follows an event of the root, or a Damage one; `stack` has handled it already.
    void handle(const XEvent& event, const WindowStack& stack);

    // Clips `picture` to the parts of an annotation overlay drawn since its pixmap was made, its
    // outer corner at (x, y) in the picture; false, and the picture left alone, when none are. One
    // seen for the first time is asked to draw itself again: it may have drawn before it was
    // followed.
    bool clip(Picture picture, const WindowStack::TopLevel& overlay, int x, int y);

private:
    struct Overlay {
        Window client = 0;
        XID damage = 0;
        unsigned long created = 0;  // the serial of the request that made `damage`
        Window top_level = 0;  // whose pixmap holds it, while shown
        int width = 0;         // the top level's, when its pixmap was made
        int height = 0;
        int client_x = 0;      // where the client lies in the top level
        int client_y = 0;
        Region drawn = nullptr;
    };

    Overlay* find_client(Window client);
    Overlay& follow(const WindowStack::TopLevel& top_level);
    // A new pixmap: nothing of it has been drawn.
    void restart(Overlay& overlay, const WindowStack::TopLevel& top_level);

    Display* m_display;
    int m_event_base = 0;
    std::vector<Overlay> m_overlays;
};

}  // namespace vornel::platform::x11
