#include "platform/linux/x11_connection.h"

#include <string>

#include "base/log.h"

// XESetError, the per-connection error hook. Its header needs Xlib's Status macro back.
#define Status int
#include <X11/Xlibint.h>
#undef Status

namespace vornel::platform::x11 {

namespace {

constexpr std::string_view kLogTarget = targets::platform_x11;

thread_local ErrorTrap* t_active_trap = nullptr;

// Called by Xlib for every error on our connections; a nonzero answer keeps the error from the
// process-wide handler.
int on_x_error(Display*, xError* error, XExtCodes*, int* result) {
    if (!ErrorTrap::record_on_this_thread(error->errorCode))
        log::warn(kLogTarget, "X 请求出错",
                  {{"code", std::to_string(error->errorCode)}, {"request", std::to_string(error->majorCode)}});
    *result = 0;
    return 1;
}

}  // namespace

bool ErrorTrap::record_on_this_thread(int code) {
    if (!t_active_trap) return false;
    if (t_active_trap->m_first_error == 0) t_active_trap->m_first_error = code;
    return true;
}

Result<std::unique_ptr<Connection>> Connection::open() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return make_error(kCannotConnect);
    // A private extension record gives the connection an error hook of its own.
    XExtCodes* codes = XAddExtension(display);
    if (!codes) {
        XCloseDisplay(display);
        return make_error(kCannotConnect);
    }
    XESetError(display, codes->extension, on_x_error);
    return std::unique_ptr<Connection>(new Connection(display));
}

Connection::~Connection() { XCloseDisplay(m_display); }

ErrorTrap::ErrorTrap() { t_active_trap = this; }

ErrorTrap::~ErrorTrap() { t_active_trap = nullptr; }

int ErrorTrap::sync(Display* display) {
    XSync(display, False);
    return m_first_error;
}

std::optional<DrawableGeometry> read_geometry(Display* display, Drawable drawable) {
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned border = 0;
    DrawableGeometry geometry;
    if (!XGetGeometry(display, drawable, &root, &x, &y, &geometry.width, &geometry.height, &border, &geometry.depth))
        return std::nullopt;
    return geometry;
}

void handle_pending_events(Display* display, const std::function<void(const XEvent&)>& handle) {
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handle(event);
    }
}

}  // namespace vornel::platform::x11
