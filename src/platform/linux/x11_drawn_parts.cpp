/*
 * Keeps, for each followed annotation overlay, an Xlib region of what its client has drawn,
 * relative to the top level's corner. Damage events grow that region in handle(); a map, a new
 * size or a new frame empties it through restart(). clip() shifts a copy of it into the caller's
 * picture. Both handle() and clip() go through follow(), which begins tracking a client the first
 * time it is met.
 */
#include "platform/linux/x11_drawn_parts.h"

#include <algorithm>

#include "platform/linux/x11_extensions.h"

namespace vornel::platform::x11 {

bool DrawnParts::supported(Display* display) { return has_extension(display, XDamageQueryExtension); }

DrawnParts::DrawnParts(Display* display) : m_display(display) {
    int error_base = 0;
    XDamageQueryExtension(display, &m_event_base, &error_base);
}

DrawnParts::~DrawnParts() {
    for (Overlay& overlay : m_overlays) {
        // Gone already with its window when that was destroyed: the caller traps the error.
        XDamageDestroy(m_display, overlay.damage);
        XDestroyRegion(overlay.drawn);
    }
}

void DrawnParts::handle(const XEvent& event, const WindowStack& stack) {
    if (event.type == m_event_base + XDamageNotify) {
        const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
        Overlay* overlay = find_client(damage.drawable);
        // Creating a Damage reports the whole window at once, drawn or not.
        if (!overlay || damage.serial <= overlay->created) return;
        // Damage areas are relative to the client, the region to the top level: with the client at
        // (4, 24) in its frame, damage at (10, 10) is stored at (14, 34).
        XRectangle part{short(damage.area.x + overlay->client_x), short(damage.area.y + overlay->client_y),
                        damage.area.width, damage.area.height};
        XUnionRectWithRegion(&part, overlay->drawn, overlay->drawn);
        return;
    }
    const auto top_level = [&stack](Window window) -> const WindowStack::TopLevel* {
        const auto& windows = stack.windows();
        auto it = std::find_if(windows.begin(), windows.end(), [window](const auto& t) { return t.id == window; });
        return it == windows.end() || it->role != WindowStack::Role::Annotation ? nullptr : &*it;
    };
    switch (event.type) {
        case MapNotify:
            // A map restarts even at an unchanged size, since the pixmap is new; for a client
            // follow() has just added, the second restart only empties an empty region.
            if (const auto* shown = top_level(event.xmap.window)) restart(follow(*shown), *shown);
            break;
        case ConfigureNotify:
            if (const auto* moved = top_level(event.xconfigure.window)) {
                Overlay& overlay = follow(*moved);
                // A plain move keeps the pixmap, so what was drawn stays valid; only a change of
                // size starts over.
                if (overlay.width != moved->bounds.width || overlay.height != moved->bounds.height)
                    restart(overlay, *moved);
            }
            break;
        case DestroyNotify: {
            // A window manager lets go of a hidden client, which may be destroyed later.
            const auto gone = std::find_if(m_overlays.begin(), m_overlays.end(), [&](const Overlay& overlay) {
                return overlay.client == event.xdestroywindow.window;
            });
            if (gone == m_overlays.end()) break;
            // Overlay has no destructor, so the region is freed by hand before the entry goes; the
            // Damage went with its window.
            XDestroyRegion(gone->drawn);
            m_overlays.erase(gone);
            break;
        }
        default: break;
    }
}

bool DrawnParts::clip(Picture picture, const WindowStack::TopLevel& overlay, int x, int y) {
    Overlay& followed = follow(overlay);
    if (XEmptyRegion(followed.drawn)) return false;
    Region moved = XCreateRegion();
    // Union with an empty region makes a copy, so the shift below leaves the stored region as it
    // was.
    XUnionRegion(followed.drawn, moved, moved);
    XOffsetRegion(moved, x, y);
    XRenderSetPictureClipRegion(m_display, picture, moved);
    XDestroyRegion(moved);
    return true;
}

DrawnParts::Overlay* DrawnParts::find_client(Window client) {
    auto it = std::find_if(m_overlays.begin(), m_overlays.end(),
                           [client](const Overlay& overlay) { return overlay.client == client; });
    return it == m_overlays.end() ? nullptr : &*it;
}

DrawnParts::Overlay& DrawnParts::follow(const WindowStack::TopLevel& top_level) {
    // Without a window manager's frame the top level is itself the client.
    const Window client = top_level.client ? top_level.client : top_level.id;
    if (Overlay* followed = find_client(client)) {
        // Framed anew, or only now told apart by its title.
        if (followed->top_level != top_level.id) restart(*followed, top_level);
        return *followed;
    }
    // Growing the vector can move its entries, so a reference from follow() holds only until the
    // next one is added or erased.
    Overlay& overlay = m_overlays.emplace_back();
    overlay.client = client;
    // Taken right before XDamageCreate, this is that request's serial, which handle() compares
    // with to drop the initial report.
    overlay.created = NextRequest(m_display);
    overlay.damage = XDamageCreate(m_display, client, XDamageReportRawRectangles);
    // restart() destroys the old region first, so one must exist by then.
    overlay.drawn = XCreateRegion();
    restart(overlay, top_level);
    // It may have drawn before it was followed: exposed, it draws all of itself again.
    XClearArea(m_display, client, 0, 0, 0, 0, True);
    return overlay;
}

void DrawnParts::restart(Overlay& overlay, const WindowStack::TopLevel& top_level) {
    XDestroyRegion(overlay.drawn);
    overlay.drawn = XCreateRegion();
    overlay.top_level = top_level.id;
    overlay.width = top_level.bounds.width;
    overlay.height = top_level.bounds.height;
    int x = 0;
    int y = 0;
    Window child = 0;
    // A client at root (104, 74) in a top level at (100, 50) gives the offset (4, 24); if the call
    // fails, the previous offset stays.
    if (XTranslateCoordinates(m_display, overlay.client, DefaultRootWindow(m_display), 0, 0, &x, &y, &child)) {
        overlay.client_x = x - top_level.bounds.x;
        overlay.client_y = y - top_level.bounds.y;
    }
}

}  // namespace vornel::platform::x11
