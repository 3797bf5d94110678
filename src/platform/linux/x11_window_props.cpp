/*
 * Reads what windows say about themselves through their properties: title, application, process
 * and type, and finds the client window inside a window manager's frame. CaptureAtoms::intern
 * comes first, as most lookups take their atoms from it. Property reads go through read_property,
 * mostly by way of read_longs, and a missing value comes back as empty, 0 or a default rather than
 * as an error. No error handler is installed here, so the caller's has to survive a BadWindow from
 * a window that has just closed.
 */
#include "platform/linux/x11_window_props.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace vornel::platform::x11 {

namespace {

// Longer titles and lists are cut here; the unit of the length is 32-bit words.
constexpr long kMaxPropertyWords = 1 << 16;
// A window manager's frame holds its client within a level or two.
constexpr int kClientSearchDepth = 3;

// Owns the buffer Xlib allocated for one property value. It is filled in place through
// read_property, once; a copy would free the same buffer twice.
struct Property {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned char* data = nullptr;

    ~Property() {
        if (data) XFree(data);
    }
};

bool read_property(Display* display, Window window, Atom property, Atom type, Property& out) {
    unsigned long bytes_after = 0;
    // 65536 words of 4 bytes are asked for at most, so an 8-bit value ends after 262144 bytes and
    // a 32-bit list after 65536 items.
    const int status = XGetWindowProperty(display, window, property, 0, kMaxPropertyWords, False, type, &out.type,
                                          &out.format, &out.count, &bytes_after, &out.data);
    // An absent property has type 0 and fails. One of another type than asked for can still pass,
    // with the real type and count 0, so callers check for an empty value before they take its
    // first item.
    return status == Success && out.data && out.type != 0;
}

std::string latin1_to_utf8(const unsigned char* bytes, size_t length) {
    std::string text;
    text.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            // Latin-1 codes equal the Unicode code points, so two bytes are enough: 0xE9 gives
            // 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

bool has_property(Display* display, Window window, Atom property) {
    Property value;
    return read_property(display, window, property, AnyPropertyType, value);
}

// Breadth first, so the window nearest the top wins.
std::optional<Window> find_in_tree(Display* display, Window top, Atom property) {
    std::deque<std::pair<Window, int>> queue = {{top, 0}};
    while (!queue.empty()) {
        const auto [window, depth] = queue.front();
        queue.pop_front();
        if (has_property(display, window, property)) return window;
        // The top has depth 0, so windows three levels below it are still checked, but their
        // children are not. This bounds the round trips spent on a deep tree.
        if (depth == kClientSearchDepth) continue;
        for (Window child : child_windows(display, window)) queue.emplace_back(child, depth + 1);
    }
    return std::nullopt;
}

}  // namespace

CaptureAtoms CaptureAtoms::intern(Display* display) {
    const char* names[] = {
        "_NET_CLIENT_LIST_STACKING", "_NET_SUPPORTING_WM_CHECK", "_NET_WM_NAME", "_NET_WM_PID", "_NET_WM_WINDOW_TYPE",
        "UTF8_STRING", "WM_STATE", "WM_CLIENT_LEADER", "_XROOTPMAP_ID", "ESETROOT_PMAP_ID",
        // Application windows.
        "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_UTILITY",
        "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_SPLASH",
        // Everything else.
        "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_MENU",
        "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",
        "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND"};
    constexpr int kCount = sizeof(names) / sizeof(names[0]);
    // These indexes split the names above and must move with them: 0 to 9 are the single atoms
    // assigned one by one below, 10 to 14 the ordinary types, 15 to the end the others. Interning
    // them together saves a round trip for each name.
    constexpr int kFirstOrdinary = 10;
    constexpr int kFirstOther = 15;
    Atom atoms[kCount] = {};
    XInternAtoms(display, const_cast<char**>(names), kCount, False, atoms);
    CaptureAtoms out;
    out.net_client_list_stacking = atoms[0];
    out.net_supporting_wm_check = atoms[1];
    out.net_wm_name = atoms[2];
    out.net_wm_pid = atoms[3];
    out.net_wm_window_type = atoms[4];
    out.utf8_string = atoms[5];
    out.wm_state = atoms[6];
    out.wm_client_leader = atoms[7];
    out.xrootpmap_id = atoms[8];
    out.esetroot_pmap_id = atoms[9];
    out.ordinary_types.assign(atoms + kFirstOrdinary, atoms + kFirstOther);
    out.other_types.assign(atoms + kFirstOther, atoms + kCount);
    return out;
}

std::optional<std::vector<unsigned long>> read_longs(Display* display, Window window, Atom property, Atom type) {
    Property value;
    if (!read_property(display, window, property, type, value) || value.format != 32) return std::nullopt;
    // Xlib hands 32-bit items over as longs, whatever the size of long.
    const auto* items = reinterpret_cast<const unsigned long*>(value.data);
    return std::vector<unsigned long>(items, items + value.count);
}

std::string read_title(Display* display, Window window, const CaptureAtoms& atoms) {
    {
        Property name;
        if (read_property(display, window, atoms.net_wm_name, atoms.utf8_string, name) && name.format == 8)
            return std::string(reinterpret_cast<const char*>(name.data), name.count);
    }
    XTextProperty text{};
    if (!XGetWMName(display, window, &text) || !text.value) return {};
    std::string title;
    if (text.encoding == XA_STRING) {
        title = latin1_to_utf8(text.value, text.nitems);
    } else if (text.encoding == atoms.utf8_string) {
        title.assign(reinterpret_cast<const char*>(text.value), text.nitems);
    } else {
        // COMPOUND_TEXT and the like.
        char** list = nullptr;
        int count = 0;
        // Negative results are failures; a positive one counts characters that could not be
        // converted, and the rest of the text is still used.
        if (Xutf8TextPropertyToTextList(display, &text, &list, &count) >= Success && list) {
            for (int i = 0; i < count; ++i) title += list[i];
            XFreeStringList(list);
        }
    }
    XFree(text.value);
    return title;
}

std::string read_app_name(Display* display, Window window) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return {};
    // An empty class falls back to the instance name. `name` points into the hint, so the text is
    // copied before both strings are freed.
    const char* name = hint.res_class && *hint.res_class ? hint.res_class : hint.res_name;
    std::string app =
        name ? latin1_to_utf8(reinterpret_cast<const unsigned char*>(name), std::char_traits<char>::length(name)) : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return app;
}

uint32_t read_pid(Display* display, Window window, const CaptureAtoms& atoms) {
    if (auto pid = read_longs(display, window, atoms.net_wm_pid, XA_CARDINAL); pid && !pid->empty())
        return static_cast<uint32_t>(pid->front());
    auto leader = read_longs(display, window, atoms.wm_client_leader, XA_WINDOW);
    // A window that is its own leader has already been asked for its process. 0 stands for an
    // unknown process.
    if (!leader || leader->empty() || leader->front() == window) return 0;
    if (auto pid = read_longs(display, leader->front(), atoms.net_wm_pid, XA_CARDINAL); pid && !pid->empty())
        return static_cast<uint32_t>(pid->front());
    return 0;
}

bool has_ordinary_type(Display* display, Window window, const CaptureAtoms& atoms) {
    const auto types = read_longs(display, window, atoms.net_wm_window_type, XA_ATOM);
    // A window without a type counts as ordinary, as does one whose listed types are all unknown
    // to us.
    if (!types) return true;
    const auto contains = [](const std::vector<Atom>& list, unsigned long atom) {
        return std::find(list.begin(), list.end(), atom) != list.end();
    };
    // The list is in order of preference: the first type we know decides.
    for (unsigned long type : *types) {
        if (contains(atoms.ordinary_types, type)) return true;
        if (contains(atoms.other_types, type)) return false;
    }
    return true;
}

std::vector<Window> child_windows(Display* display, Window window) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return out;
    out.assign(children, children + count);
    if (children) XFree(children);
    return out;
}

// The whole search for WM_STATE, which window managers set on their clients, comes before the one
// for a process id. A managed client inside a frame therefore wins over the frame, even when the
// frame names a process of its own.
Window find_client(Display* display, Window top_level, const CaptureAtoms& atoms) {
    if (auto managed = find_in_tree(display, top_level, atoms.wm_state)) return *managed;
    if (auto owned = find_in_tree(display, top_level, atoms.net_wm_pid)) return *owned;
    return top_level;
}

// The root's property can outlive the window manager that set it. It counts only if the window it
// names points at itself: when the root says 0x400001, that window must say 0x400001 too.
bool window_manager_running(Display* display, Window root, const CaptureAtoms& atoms) {
    const auto check = read_longs(display, root, atoms.net_supporting_wm_check, XA_WINDOW);
    if (!check || check->empty()) return false;
    const auto again = read_longs(display, check->front(), atoms.net_supporting_wm_check, XA_WINDOW);
    return again && !again->empty() && again->front() == check->front();
}

}  // namespace vornel::platform::x11
