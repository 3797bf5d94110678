/*
 * Keeps a bottom-to-top list of the root's children and updates it from X events instead of asking
 * the server for the order again. read() fills the list once; from then on handle() adds, drops,
 * moves and reorders entries. A window's attributes are fetched by describe() when it is listed by
 * add() or mapped, and if it is viewable classify() finds its client and settles its role. A
 * Vornel window that leaves while its image may linger stays listed as gone until forget_gone()
 * drops it or its id appears again.
 */
#include "platform/linux/x11_window_stack.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/windows.h"

namespace vornel::platform::x11 {

WindowStack::WindowStack(Display* display, Window root, CaptureAtoms atoms)
    : m_display(display), m_root(root), m_atoms(std::move(atoms)), m_own_pid(uint32_t(::getpid())) {}

// child_windows() answers bottom first and add() appends, so the list comes out in stacking order.
// Call it once: add() does not look for an entry with the same id.
void WindowStack::read() {
    for (Window child : child_windows(m_display, m_root)) add(child);
}

// Also finds gone entries. The pointer is good only until m_windows is next changed.
WindowStack::TopLevel* WindowStack::find(Window window) {
    auto it = std::find_if(m_windows.begin(), m_windows.end(), [window](const TopLevel& t) { return t.id == window; });
    return it == m_windows.end() ? nullptr : &*it;
}

// On top, when it still exists.
void WindowStack::add(Window window) {
    TopLevel top_level{window};
    if (describe(top_level)) m_windows.push_back(top_level);
}

void WindowStack::remove(Window window) {
    TopLevel* top_level = find(window);
    if (!top_level) return;
    const auto now = Clock::now();
    // Only windows left out of pictures need to linger; others are erased at once. One already
    // unmapped keeps its first time, so the limit runs from when it was hidden: hidden at 0 ms and
    // destroyed at 1000 ms it stays, destroyed at 3500 ms it is erased.
    if (top_level->role == Role::Own && (top_level->mapped || now - top_level->unmapped_at < kRepaintLimit)) {
        if (top_level->mapped) top_level->unmapped_at = now;
        top_level->mapped = false;
        top_level->gone = true;
        return;
    }
    std::erase_if(m_windows, [window](const TopLevel& t) { return t.id == window; });
}

void WindowStack::forget_gone(Clock::time_point unmapped_before) {
    std::erase_if(m_windows, [unmapped_before](const TopLevel& t) { return t.gone && t.unmapped_at < unmapped_before; });
}

// Above `sibling`, or at the bottom when there is none.
void WindowStack::restack(Window window, Window sibling) {
    auto it = std::find_if(m_windows.begin(), m_windows.end(), [window](const TopLevel& t) { return t.id == window; });
    if (it == m_windows.end()) return;
    // Copied before the erase, which invalidates the iterator. The sibling is looked up afterwards
    // for the same reason. With A, B, C from the bottom, putting A above B erases A, finds B and
    // inserts after it: B, A, C.
    const TopLevel moved = *it;
    m_windows.erase(it);
    auto below =
        std::find_if(m_windows.begin(), m_windows.end(), [sibling](const TopLevel& t) { return t.id == sibling; });
    // A sibling that is not listed puts the window on top.
    const auto position = sibling == 0 ? m_windows.begin() : below == m_windows.end() ? m_windows.end() : below + 1;
    m_windows.insert(position, moved);
}

// Reads what the events do not tell; false when the window has gone.
bool WindowStack::describe(TopLevel& top_level) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, top_level.id, &attributes)) return false;
    // X gives the outer corner but a size without the border, so both sides are added: 800 wide
    // with a border of 2 makes 804.
    top_level.bounds = {attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                        attributes.height + 2 * attributes.border_width};
    top_level.mapped = attributes.map_state == IsViewable;
    // Starts afresh, since places from before this mapping no longer matter.
    top_level.shown_bounds = top_level.bounds;
    top_level.gone = false;  // an id the server gave out again
    top_level.input_output = attributes.c_class == InputOutput;
    top_level.format = top_level.input_output ? XRenderFindVisualFormat(m_display, attributes.visual) : nullptr;
    // An unmapped window keeps the role it had; it is classified when a MapNotify brings it back
    // here.
    if (top_level.mapped) classify(top_level);
    return true;
}

void WindowStack::classify(TopLevel& top_level) {
    const Window client = find_client(m_display, top_level.id, m_atoms);
    // Another Vornel process's windows (the desktop program's, while the command line records)
    // are told by the class the shell gives them all.
    const bool vornel = read_pid(m_display, client, m_atoms) == m_own_pid ||
                        read_app_name(m_display, client) == platform::kShellWindowClass;
    if (!vornel) {
        top_level.role = Role::Other;
        return;
    }
    if (top_level.client != client) {
        // Vornel's windows may be renamed; the annotation overlay is told apart by its title.
        XSelectInput(m_display, client, PropertyChangeMask);
        top_level.client = client;
    }
    top_level.role = read_title(m_display, client, m_atoms) == kAnnotationWindowTitle ? Role::Annotation : Role::Own;
}

void WindowStack::handle(const XEvent& event) {
    // Creating a window does not map it and a property does not move one, so neither counts as a
    // change.
    if (event.type != PropertyNotify && event.type != CreateNotify) m_last_change = Clock::now();
    switch (event.type) {
        case CreateNotify: {
            // Described when it is mapped: many windows never are.
            const XCreateWindowEvent& c = event.xcreatewindow;
            // X puts a new window on top of its siblings, hence the append. The lookup avoids a
            // second entry for a window that read() already listed, or for a gone one whose id is
            // in use again.
            if (c.parent == m_root && !find(c.window))
                m_windows.push_back(
                    {c.window, {c.x, c.y, c.width + 2 * c.border_width, c.height + 2 * c.border_width}});
            break;
        }
        case DestroyNotify:
            // The event field names the window the event was selected on; only reports made
            // through the root concern the list.
            if (event.xdestroywindow.event == m_root) remove(event.xdestroywindow.window);
            break;
        case MapNotify:
            if (event.xmap.event != m_root) break;
            if (TopLevel* top_level = find(event.xmap.window); top_level && !describe(*top_level))
                remove(event.xmap.window);
            break;
        case UnmapNotify:
            if (event.xunmap.event != m_root) break;
            if (TopLevel* top_level = find(event.xunmap.window)) {
                top_level->mapped = false;
                // Starts the time that may_show() and remove() measure. shown_bounds is left
                // alone, as it tells where the image may linger.
                top_level->unmapped_at = Clock::now();
            }
            break;
        case ConfigureNotify:
            if (event.xconfigure.event != m_root) break;
            if (TopLevel* top_level = find(event.xconfigure.window)) {
                const XConfigureEvent& c = event.xconfigure;
                top_level->bounds = {c.x, c.y, c.width + 2 * c.border_width, c.height + 2 * c.border_width};
                top_level->shown_bounds = top_level->shown_bounds.unite(top_level->bounds);
                // Comes last, because restack() erases and reinserts the entry and top_level would
                // then point at something else. X names the sibling just beneath the window, or
                // None (0) when it is at the bottom.
                restack(c.window, c.above);
            }
            break;
        case GravityNotify:
            if (event.xgravity.event != m_root) break;
            if (TopLevel* top_level = find(event.xgravity.window)) {
                // Gravity moves a window without resizing it, so width and height stay.
                top_level->bounds.x = event.xgravity.x;
                top_level->bounds.y = event.xgravity.y;
                top_level->shown_bounds = top_level->shown_bounds.unite(top_level->bounds);
            }
            break;
        case CirculateNotify:
            if (event.xcirculate.event != m_root) break;
            if (event.xcirculate.place == PlaceOnTop) {
                // If the window is already the last, restack() takes it out first, no longer finds
                // the sibling and puts it back on top.
                restack(event.xcirculate.window, m_windows.empty() ? 0 : m_windows.back().id);
            } else {
                restack(event.xcirculate.window, 0);
            }
            break;
        case ReparentNotify:
            if (event.xreparent.event != m_root) break;
            if (event.xreparent.parent == m_root) {
                // Erased directly, because remove() could keep a Vornel window as gone and add()
                // would then list it twice.
                std::erase_if(m_windows, [&](const TopLevel& t) { return t.id == event.xreparent.window; });
                add(event.xreparent.window);
            } else {
                remove(event.xreparent.window);
            }
            break;
        case PropertyNotify: handle_property(event.xproperty); break;
        default: break;
    }
}

void WindowStack::handle_property(const XPropertyEvent& event) {
    // The root's own properties (the wallpaper) are not the stack's.
    if (event.window == m_root) return;
    if (event.atom != m_atoms.net_wm_name && event.atom != XA_WM_NAME) return;
    // The event names the client, which may sit inside a frame, so entries are matched by client
    // and not by id. classify() changes an entry in place, which leaves the loop valid. Unmapped
    // ones are classified when they are next mapped.
    for (TopLevel& top_level : m_windows)
        if (top_level.client == event.window && top_level.mapped) classify(top_level);
}

}  // namespace vornel::platform::x11
