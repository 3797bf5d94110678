/*
 * Turns the X server's raw button events into booleans for the left button, true for a press and
 * false for a release. Opening selects the events on a private connection and confirms the server
 * accepted that. Waiting alternates between draining Xlib's queue and sleeping on the socket until
 * a change arrives, time runs out or the connection fails.
 */
#include "platform/linux/x11_button_events.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/x11_connection.h"

namespace vornel::platform::x11 {

namespace {

constexpr const char* kNoButtonEvents = "无法读取鼠标按键事件";
constexpr int kLeftButton = 1;

// XInput 2.1 made raw events reach every client that selects them on the root window; 2.2 is
// what Xlib's XI2 calls are asked for everywhere.
bool has_xinput_2_2(Display* display, int& opcode) {
    int event_base = 0;
    int error_base = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event_base, &error_base)) return false;
    int major = 2;
    int minor = 2;
    // The call overwrites both numbers with the version the server supports, so an answer of 2.1
    // is turned down.
    return XIQueryVersion(display, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 2));
}

}  // namespace

Result<std::unique_ptr<X11ButtonEvents>> X11ButtonEvents::open() {
    auto connection = Connection::open();
    if (!connection) return make_error(kNoButtonEvents);
    Display* display = (*connection)->display();
    ErrorTrap trap;
    int opcode = 0;
    if (!has_xinput_2_2(display, opcode)) return make_error(kNoButtonEvents);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display, (*connection)->root(), &mask, 1);
    // XISelectEvents only queues its request; this round trip brings a refusal back before the
    // object is handed out.
    if (trap.sync(display) != 0) return make_error(kNoButtonEvents);
    return std::unique_ptr<X11ButtonEvents>(new X11ButtonEvents(std::move(connection).value(), opcode));
}

X11ButtonEvents::X11ButtonEvents(std::unique_ptr<Connection> connection, int opcode)
    : m_connection(std::move(connection)), m_opcode(opcode) {}

X11ButtonEvents::~X11ButtonEvents() = default;

Result<std::vector<bool>> X11ButtonEvents::wait(std::chrono::steady_clock::time_point until) {
    Display* display = m_connection->display();
    std::vector<bool> changes;
    while (true) {
        if (m_connection->lost()) return make_error(kNoButtonEvents);
        ErrorTrap trap;
        handle_pending_events(display, [&](const XEvent& event) {
            // XGetEventData writes the data pointer into the cookie, so the const event is copied;
            // the same copy is freed below.
            XGenericEventCookie cookie = event.xcookie;
            if (cookie.type != GenericEvent || cookie.extension != m_opcode || !XGetEventData(display, &cookie))
                return;
            if (cookie.evtype == XI_RawButtonPress || cookie.evtype == XI_RawButtonRelease) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
                // A whole click found in one drain gives {true, false}; other buttons add nothing.
                if (raw->detail == kLeftButton) changes.push_back(cookie.evtype == XI_RawButtonPress);
            }
            XFreeEventData(display, &cookie);
        });
        // Checked before the deadline, so events already queued are returned even when `until` has
        // passed. Draining must also precede poll, which cannot see what Xlib has already read
        // from the socket.
        if (!changes.empty()) return changes;
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return changes;
        // Rounded up, so the wait does not end just before `until` and spin.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        // With 2500 ms left the sleeps last at most 1000, 1000 and 500 ms; the cap also keeps a
        // distant deadline within int.
        const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(ms, 1000)));
        if (ready < 0 && errno != EINTR) return make_error(kNoButtonEvents);
        // A broken connection reads as readable: the next XPending finds the break.
        if (ready > 0 && (fd.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            (void)XPending(display);
            if (m_connection->lost()) return make_error(kNoButtonEvents);
        }
    }
}

}  // namespace vornel::platform::x11
