#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "base/result.h"

// Xlib defines Status (and Bool, None, True, False) as macros. Status would turn vornel::Status
// into int, so every X header is included here, once, and that macro is taken back afterwards.
// None would still break enumerators of that name (Pipe::None): include this header last.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>
#include <X11/keysym.h>
#undef Status

namespace vornel::platform::x11 {

inline constexpr const char* kCannotConnect = "无法连接 X 显示服务器";

// A connection of our own to the display named by $DISPLAY. X errors caused on it never reach
// the process-wide Xlib handler (whose default ends the process, and which GTK replaces): they
// go to an ErrorTrap when one is active on the calling thread, else they are logged. Not
// thread-safe: its owner guards it with a mutex of its own.
class Connection {
public:
    static Result<std::unique_ptr<Connection>> open();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display() const { return m_display; }
    Window root() const { return DefaultRootWindow(m_display); }
    // True once the connection broke (the X server went away): every later request fails at
    // once instead of ending the process, and its owner should stop using it. Thread-safe.
    bool lost() const { return m_lost; }

private:
    explicit Connection(Display* display) : m_display(display) {}
    static void on_lost(Display* display, void* self);

    Display* m_display;
    std::atomic<bool> m_lost{false};
};

// True once any of our connections broke: the display this process records is gone.
// Thread-safe.
bool display_connection_lost();

// Runs `save` once when a connection that is not ours (GDK's) breaks, before the handler that
// was there (GDK's, which ends the process) runs: the last moment to stop and save a recording.
// Set it after a Connection was opened; it runs on the thread whose request found the break.
void on_other_display_lost(std::function<void()> save);

// Catches the X errors of the requests made on this thread while it lives, so a request's
// failure can be read as a value. Only for Connection's displays; traps do not nest.
class ErrorTrap {
public:
    ErrorTrap();
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits until the server has handled every request sent so far; then the code of the first
    // error they caused (BadAccess, …), or 0 when there was none.
    int sync(Display* display);

    // For the error hook: hands `code` to the trap active on this thread; false when none is.
    static bool record_on_this_thread(int code);

private:
    int m_first_error = 0;
};

// The size and depth of a window or pixmap as the server has them now.
struct DrawableGeometry {
    unsigned width = 0;
    unsigned height = 0;
    unsigned depth = 0;
};

// Nothing when `drawable` does not exist (any more). Meant to run under an ErrorTrap.
std::optional<DrawableGeometry> read_geometry(Display* display, Drawable drawable);

// Hands the events that have arrived on `display` to `handle` in order, without waiting for more.
void handle_pending_events(Display* display, const std::function<void(const XEvent&)>& handle);

}  // namespace vornel::platform::x11
