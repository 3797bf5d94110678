#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Like x11_connection.h, which brings in the X headers and their macros (None, …), include this
// header last.
#include "platform/linux/x11_connection.h"

// What the window system says about top-level windows: names, owners, kinds (EWMH and ICCCM
// properties). Every function makes requests on `display` and expects its caller to hold an
// ErrorTrap, since the window may vanish at any moment.
namespace vornel::platform::x11 {

struct CaptureAtoms {
    Atom net_client_list_stacking = 0;
    Atom net_supporting_wm_check = 0;
    Atom net_wm_name = 0;
    Atom net_wm_pid = 0;
    Atom net_wm_window_type = 0;
    Atom utf8_string = 0;
    Atom wm_state = 0;
    Atom wm_client_leader = 0;
    Atom xrootpmap_id = 0;
    Atom esetroot_pmap_id = 0;
    std::vector<Atom> ordinary_types;  // _NET_WM_WINDOW_TYPE values of application windows
    std::vector<Atom> other_types;     // docks, desktops, menus, tooltips, notifications, …

    static CaptureAtoms intern(Display* display);
};

// A property of 32-bit items (WINDOW, CARDINAL, ATOM, PIXMAP); nothing when absent or unreadable.
std::optional<std::vector<unsigned long>> read_longs(Display* display, Window window, Atom property, Atom type);

// _NET_WM_NAME, else WM_NAME converted to UTF-8; empty when the window has neither.
std::string read_title(Display* display, Window window, const CaptureAtoms& atoms);
// The class part of WM_CLASS (the instance part when the class is empty), as UTF-8.
std::string read_app_name(Display* display, Window window);
// _NET_WM_PID of the window, else of its client leader; 0 when neither says.
uint32_t read_pid(Display* display, Window window, const CaptureAtoms& atoms);
// False for docks, desktops, menus, tooltips, notifications and drag icons (by the first window
// type it names that we know), true for everything else.
bool has_ordinary_type(Display* display, Window window, const CaptureAtoms& atoms);

// The children of `window`, bottom of the stack first; empty when it has gone.
std::vector<Window> child_windows(Display* display, Window window);

// The application window inside a top-level one (the frame a window manager drew around it):
// the first window of its tree carrying WM_STATE, else _NET_WM_PID, else the top-level itself.
Window find_client(Display* display, Window top_level, const CaptureAtoms& atoms);

// The window manager's check window names itself, so a manager that has gone (whose root
// properties stay behind) is not taken for a running one.
bool window_manager_running(Display* display, Window root, const CaptureAtoms& atoms);

}  // namespace vornel::platform::x11
