/*
 * Reads monitors, the pointer and window positions over one X connection, which the mutex shares
 * out between calling threads. open() settles once whether RandR monitors can be asked for. list()
 * builds on that answer, falls back to the root window when it gets no monitor, and then makes
 * sure that one display is the main one.
 */
#include "platform/linux/x11_displays.h"

#include <algorithm>

#include "platform/linux/x11_button_events.h"
#include "platform/linux/x11_extensions.h"

namespace vornel::platform::x11 {

namespace {

constexpr const char* kPointerUnreadable = "无法读取光标位置";
constexpr const char* kWindowGone = "录制的窗口已不存在";

// Monitors (XRRGetMonitors) came with RandR 1.5.
bool randr_has_monitors(Display* display) {
    // Both the client library and the server must know the monitor requests, so the version is
    // asked for and not just the extension.
    return has_extension_version(display, XRRQueryExtension, XRRQueryVersion, {1, 5});
}

}  // namespace

Result<std::unique_ptr<X11Displays>> X11Displays::open() {
    auto connection = TRY(Connection::open());
    const bool has_monitors = randr_has_monitors(connection->display());
    return std::unique_ptr<X11Displays>(new X11Displays(std::move(connection), has_monitors));
}

X11Displays::X11Displays(std::unique_ptr<Connection> connection, bool has_monitors)
    : m_connection(std::move(connection)), m_has_monitors(has_monitors) {}

X11Displays::~X11Displays() = default;

Result<std::vector<DisplayInfo>> X11Displays::list() {
    std::lock_guard lock(m_mutex);
    std::vector<DisplayInfo> displays;
    if (m_has_monitors) displays = randr_monitors();
    // Covers a failed request as well as an empty answer, and guarantees the front() that the
    // choice of the main display needs below.
    if (displays.empty()) displays.push_back(root_display());

    bool has_primary = false;
    // Flags 0, 1, 1 become 0, 1, 0. With no flag at all, the first display gets it after the loop.
    for (DisplayInfo& display : displays) {
        // Only the first monitor flagged primary counts, so there is exactly one main display.
        if (display.primary && has_primary) display.primary = false;
        has_primary = has_primary || display.primary;
    }
    if (!has_primary) displays.front().primary = true;
    return displays;
}

// Returns an empty list on failure, which list() treats like having no monitors. The caller holds
// the mutex.
std::vector<DisplayInfo> X11Displays::randr_monitors() {
    Display* display = m_connection->display();
    ErrorTrap trap;
    int count = 0;
    // True asks for active monitors only.
    XRRMonitorInfo* monitors = XRRGetMonitors(display, m_connection->root(), True, &count);
    std::vector<DisplayInfo> displays;
    if (!monitors) return displays;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& monitor = monitors[i];
        DisplayInfo info;
        // outputs[0] exists only when noutput is above zero, so the count is tested before it is
        // read.
        info.id = monitor.noutput > 0 ? static_cast<uint32_t>(monitor.outputs[0])
                                      : kVirtualMonitorIdBit | static_cast<uint32_t>(monitor.name);
        info.x = monitor.x;
        info.y = monitor.y;
        // A negative size would turn into a huge unsigned number, so it is cut to 0 first.
        info.width = static_cast<uint32_t>(std::max(monitor.width, 0));
        info.height = static_cast<uint32_t>(std::max(monitor.height, 0));
        info.primary = monitor.primary;
        displays.push_back(info);
    }
    XRRFreeMonitors(monitors);
    return displays;
}

DisplayInfo X11Displays::root_display() {
    Display* display = m_connection->display();
    // The root's current size: Xlib's cached screen size misses RandR resizes.
    ErrorTrap trap;
    const auto geometry = read_geometry(display, m_connection->root());
    DisplayInfo info;
    info.id = static_cast<uint32_t>(m_connection->root());
    // The cached size is still the better answer when the geometry request fails, since list()
    // must return a display.
    info.width = geometry ? geometry->width : static_cast<unsigned>(DisplayWidth(display, DefaultScreen(display)));
    info.height = geometry ? geometry->height : static_cast<unsigned>(DisplayHeight(display, DefaultScreen(display)));
    info.primary = true;
    return info;
}

Result<PointerPosition> X11Displays::pointer() {
    std::lock_guard lock(m_mutex);
    Display* display = m_connection->display();
    Window root_return = 0;
    Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned mask = 0;
    // A window can vanish at any moment and Xlib's default handler ends the process on an X error,
    // so requests here run under a trap.
    ErrorTrap trap;
    // False when the pointer is on another screen of a multi-screen server.
    if (!XQueryPointer(display, m_connection->root(), &root_return, &child, &root_x, &root_y, &window_x,
                       &window_y, &mask))
        return make_error(kPointerUnreadable);
    return PointerPosition{root_x, root_y, (mask & Button1Mask) != 0};
}

Result<ScreenArea> X11Displays::window_area(uint32_t window_id) {
    std::lock_guard lock(m_mutex);
    Display* display = m_connection->display();
    const auto window = static_cast<Window>(window_id);
    ErrorTrap trap;
    XWindowAttributes attributes;
    int x = 0;
    int y = 0;
    Window child = 0;
    // The position on the root, not the one in the parent: a window manager's frame is the parent.
    if (!XGetWindowAttributes(display, window, &attributes) ||
        !XTranslateCoordinates(display, window, m_connection->root(), 0, 0, &x, &y, &child))
        return make_error(kWindowGone);
    // The translated point (0, 0) lies inside the window's border, and the width and height leave
    // the border out too, so position and size describe the same rectangle.
    return ScreenArea{x, y, static_cast<uint32_t>(std::max(attributes.width, 0)),
                      static_cast<uint32_t>(std::max(attributes.height, 0))};
}

Result<std::unique_ptr<ButtonEvents>> X11Displays::watch_buttons() {
    // No lock is taken, because this uses neither m_connection nor another member.
    return std::unique_ptr<ButtonEvents>(TRY(X11ButtonEvents::open()));
}

}  // namespace vornel::platform::x11
