#include "platform/linux/x11_connection.h"

#include <mutex>
#include <string>
#include <unordered_set>

#include "base/log.h"

// XESetError, the per-connection error hook. Its header needs Xlib's Status macro back.
#define Status int
#include <X11/Xlibint.h>
#undef Status

namespace vornel::platform::x11 {

namespace {

constexpr std::string_view kLogTarget = targets::platform_x11;

thread_local ErrorTrap* t_active_trap = nullptr;

std::atomic<bool> g_any_lost{false};

// Our open connections, so that the process-wide handler can tell them from GDK's.
struct OurDisplays {
    std::mutex mutex;  // guards the members below
    std::unordered_set<Display*> displays;
    XIOErrorHandler previous = nullptr;
    bool installed = false;
    std::function<void()> other_lost;
    bool saving = false;  // other_lost has been taken to run: it is running or the process ends
};
OurDisplays& our_displays() {
    static OurDisplays instance;
    return instance;
}

// Xlib calls the process-wide handler first when a connection breaks, and the usual ones (Xlib's,
// GDK's) end the process there. For our connections it returns, so that the connection's exit
// handler runs instead and the recording can be stopped and saved; other displays go on to the
// handler that was there before.
int on_io_error(Display* display) {
    // While the toolkit's break is being handled, what that runs may touch its connection again
    // and come back here: the process must not end under it.
    static thread_local bool saving_here = false;
    if (saving_here) return 0;
    auto& ours = our_displays();
    XIOErrorHandler previous = nullptr;
    std::function<void()> other_lost;
    {
        std::lock_guard lock(ours.mutex);
        if (ours.displays.contains(display)) return 0;
        previous = ours.previous;
        other_lost = std::move(ours.other_lost);
        ours.other_lost = nullptr;
        if (other_lost) ours.saving = true;
        // Another connection of the toolkit's breaking on another thread while the save runs
        // must neither end the process under it nor wait for it: the save may need that thread.
        // Its requests fail at once from here on; the saving thread ends the process after.
        else if (ours.saving) {
            XSetIOErrorExitHandler(display, [](Display*, void*) {}, nullptr);
            return 0;
        }
    }
    if (other_lost) {
        g_any_lost = true;
        saving_here = true;
        // Its requests from here on fail at once instead of ending the process (Xlib's default
        // exit handler would).
        XSetIOErrorExitHandler(display, [](Display*, void*) {}, nullptr);
        other_lost();
        saving_here = false;
    }
    return previous ? previous(display) : 0;
}

void register_display(Display* display) {
    auto& ours = our_displays();
    std::lock_guard lock(ours.mutex);
    if (!ours.installed) {
        ours.previous = XSetIOErrorHandler(on_io_error);
        ours.installed = true;
    }
    ours.displays.insert(display);
}

// Called by Xlib for every error on our connections; a nonzero answer keeps the error from the
// process-wide handler.
int on_x_error(Display*, xError* error, XExtCodes*, int* result) {
    if (!ErrorTrap::record_on_this_thread(error->errorCode))
        log::warn(kLogTarget, "X 请求出错",
                  {{"code", std::to_string(error->errorCode)}, {"request", std::to_string(error->majorCode)}});
    *result = 0;
    return 1;
}

void forget_display(Display* display) {
    std::lock_guard lock(our_displays().mutex);
    our_displays().displays.erase(display);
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
    std::unique_ptr<Connection> connection(new Connection(display));
    register_display(display);
    XSetIOErrorExitHandler(display, &Connection::on_lost, connection.get());
    return connection;
}

void Connection::on_lost(Display*, void* self) {
    static_cast<Connection*>(self)->m_lost = true;
    if (!g_any_lost.exchange(true)) log::warn(kLogTarget, "X 显示连接已断开");
}

Connection::~Connection() {
    forget_display(m_display);
    XCloseDisplay(m_display);
}

bool display_connection_lost() { return g_any_lost; }

void on_other_display_lost(std::function<void()> save) {
    std::lock_guard lock(our_displays().mutex);
    our_displays().other_lost = std::move(save);
}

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
