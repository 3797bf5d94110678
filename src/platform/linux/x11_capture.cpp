/*
 * Lists the X server's application windows with their titles, owners and geometry, and opens the
 * grabbers that read pictures. A listing holds the mutex throughout, since its requests share one
 * connection: it collects the client windows from the bottom of the stack up, describes them in
 * reverse and drops those that have vanished. Opening a grabber goes to free functions and takes
 * neither that lock nor that connection.
 */
#include "platform/linux/x11_capture.h"

#include <optional>

#include "platform/linux/x11_grabbers.h"
#include "platform/linux/x11_window_props.h"

namespace vornel::platform::x11 {

namespace {

std::optional<WindowInfo> describe_window(Display* display, Window root, Window window, const CaptureAtoms& atoms) {
    XWindowAttributes attributes;
    // Gone since it was listed (a manager's list may also name windows that no longer exist).
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.c_class != InputOutput) return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = 0;
    // The attributes give a position relative to the parent, which may be a manager's frame, so
    // the window's own origin is translated instead: a client at (4, 24) in a borderless frame at
    // (100, 100) yields (104, 124).
    if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) return std::nullopt;
    WindowInfo info;
    info.id = static_cast<uint32_t>(window);
    info.title = read_title(display, window, atoms);
    info.app_name = read_app_name(display, window);
    info.x = x;
    info.y = y;
    info.width = static_cast<uint32_t>(attributes.width);
    info.height = static_cast<uint32_t>(attributes.height);
    info.pid = read_pid(display, window, atoms);
    info.normal = !attributes.override_redirect && has_ordinary_type(display, window, atoms);
    // A window that is not viewable, such as a minimized one, is still returned, with this flag
    // false.
    info.viewable = attributes.map_state == IsViewable;
    return info;
}

// The application windows, bottom of the stack first.
std::vector<Window> stacked_clients(Display* display, Window root, const CaptureAtoms& atoms) {
    if (window_manager_running(display, root, atoms)) {
        if (auto listed = read_longs(display, root, atoms.net_client_list_stacking, XA_WINDOW))
            return std::vector<Window>(listed->begin(), listed->end());
    }
    std::vector<Window> clients;
    for (Window child : child_windows(display, root)) {
        XWindowAttributes attributes;
        // The map state tested is that of the root's child, before find_client picks the window to
        // list for it.
        if (XGetWindowAttributes(display, child, &attributes) && attributes.map_state == IsViewable)
            clients.push_back(find_client(display, child, atoms));
    }
    return clients;
}

}  // namespace

Result<std::unique_ptr<X11ScreenCapture>> X11ScreenCapture::open() {
    auto connection = Connection::open();
    if (!connection) return make_error(kScreenUnreadable);
    return std::unique_ptr<X11ScreenCapture>(new X11ScreenCapture(std::move(connection).value()));
}

X11ScreenCapture::X11ScreenCapture(std::unique_ptr<Connection> connection) : m_connection(std::move(connection)) {}

X11ScreenCapture::~X11ScreenCapture() = default;

Status X11ScreenCapture::check_access() { return {}; }

Result<std::vector<WindowInfo>> X11ScreenCapture::windows() {
    std::lock_guard lock(m_mutex);
    Display* display = m_connection->display();
    const Window root = m_connection->root();
    // Windows can vanish between being listed and being queried. The trap absorbs those errors for
    // the whole pass, and the failed calls' return values tell which windows to skip.
    ErrorTrap trap;
    const CaptureAtoms atoms = CaptureAtoms::intern(display);
    const std::vector<Window> clients = stacked_clients(display, root, atoms);
    std::vector<WindowInfo> windows;
    for (auto it = clients.rbegin(); it != clients.rend(); ++it)
        if (auto info = describe_window(display, root, *it, atoms)) windows.push_back(std::move(*info));
    return windows;
}

Result<std::unique_ptr<FrameGrabber>> X11ScreenCapture::open_display_grabber(const ScreenArea& area) {
    // The qualifier is needed: the bare name would find this member again and recurse.
    return x11::open_display_grabber(area);
}

Result<std::unique_ptr<FrameGrabber>> X11ScreenCapture::open_window_grabber(uint32_t window_id) {
    return x11::open_window_grabber(window_id);
}

}  // namespace vornel::platform::x11
