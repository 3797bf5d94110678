/*
 * Turns key grabs on the root window into callbacks run on a thread of its own. Registration grabs
 * the key on the caller's thread and adds an entry; the hotkey thread waits in poll on the X
 * socket and a pipe, then matches queued key events against those entries. The mutex covers the
 * connection and the entries for both sides, while callbacks run outside it. Teardown stops and
 * joins the thread before it releases the grabs and closes the connection.
 */
#include "platform/linux/x11_hotkeys.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <system_error>
#include <unistd.h>

#include "base/log.h"
#include "platform/linux/x11_connection.h"

namespace vornel::platform::x11 {

namespace {

constexpr std::string_view kLogTarget = targets::platform_hotkeys;
constexpr const char* kCannotStart = "无法启动全局快捷键线程";

// The modifiers a press is matched on; lock modifiers are left out on purpose.
constexpr unsigned kMatchedModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned x_modifier_mask(Modifiers modifiers) {
    unsigned mask = 0;
    if (modifiers.has(Modifier::Shift)) mask |= ShiftMask;
    if (modifiers.has(Modifier::Control)) mask |= ControlMask;
    if (modifiers.has(Modifier::Alt)) mask |= Mod1Mask;
    if (modifiers.has(Modifier::Super)) mask |= Mod4Mask;
    return mask;
}

// Without detectable auto-repeat a held key arrives as release/press pairs with one timestamp.
bool is_repeat_release(Display* display, const XKeyEvent& release) {
    // XPeekEvent blocks on an empty queue, so this check has to come first; it also reads in what
    // already waits on the socket.
    if (XEventsQueued(display, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(display, &next);
    return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time;
}

}  // namespace

std::string hotkey_name(Modifiers modifiers, uint32_t keysym) {
    std::string name;
    if (modifiers.has(Modifier::Control)) name += "Ctrl+";
    if (modifiers.has(Modifier::Alt)) name += "Alt+";
    if (modifiers.has(Modifier::Shift)) name += "Shift+";
    if (modifiers.has(Modifier::Super)) name += "Super+";
    const char* key = XKeysymToString(keysym);
    if (!key) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%X", keysym);
        name += hex;
    } else if (key[0] != '\0' && key[1] == '\0') {
        // XKeysymToString gives a letter key in lower case, so "r" becomes "R"; longer names are
        // kept as they are.
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    } else {
        name += key;
    }
    return name;
}

Result<std::unique_ptr<GlobalHotkeys>> GlobalHotkeys::start() {
    auto connection = TRY(Connection::open());
    int wake[2] = {-1, -1};
    // Non-blocking matters at both ends: the drain loop in run() ends when the pipe is empty, and
    // wake() never stalls on a full one.
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return make_error(kCannotStart);
    std::unique_ptr<GlobalHotkeys> hotkeys(new GlobalHotkeys(std::move(connection), wake[0], wake[1]));
    try {
        // Started only once the object is fully built, since run() uses the connection and the
        // pipe at once. The raw pointer stays valid because the destructor joins the thread.
        hotkeys->m_thread = std::jthread([raw = hotkeys.get()](std::stop_token stop) { raw->run(stop); });
    } catch (const std::system_error&) {
        return make_error(kCannotStart);
    }
    return hotkeys;
}

GlobalHotkeys::GlobalHotkeys(std::unique_ptr<Connection> connection, int wake_read, int wake_write)
    : m_connection(std::move(connection)), m_wake_read(wake_read), m_wake_write(wake_write) {
    Display* display = m_connection->display();
    // The server then sends a held key as presses without releases in between.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
    if (!supported) log::debug(kLogTarget, "X 服务器不支持可检测的自动重复");
    m_num_lock_mask = XkbKeysymToModifiers(display, XK_Num_Lock);
    // Without a NumLock modifier in the keymap, Mod2 stands in, its usual place.
    if (m_num_lock_mask == 0) m_num_lock_mask = Mod2Mask;
}

GlobalHotkeys::~GlobalHotkeys() {
    m_thread.request_stop();
    // The stop request alone does not end a poll without timeout; the byte in the pipe does.
    wake();
    if (m_thread.joinable()) m_thread.join();
    {
        std::lock_guard lock(m_mutex);
        for (const Registration& registration : m_registrations)
            ungrab(registration.keycode, registration.x_modifiers);
        XSync(m_connection->display(), False);
        m_connection.reset();
    }
    ::close(m_wake_read);
    ::close(m_wake_write);
}

// Masks to add to a shortcut's own modifiers. A passive grab matches the modifier state exactly,
// so each lock combination needs its own grab.
std::vector<unsigned> GlobalHotkeys::lock_variants() const {
    return {0, LockMask, m_num_lock_mask, LockMask | m_num_lock_mask};
}

void GlobalHotkeys::ungrab(unsigned keycode, unsigned x_modifiers) {
    // Releasing a variant we never got is harmless: the server only releases our own grabs.
    for (unsigned lock : lock_variants())
        XUngrabKey(m_connection->display(), static_cast<int>(keycode), x_modifiers | lock, m_connection->root());
}

Result<HotkeyId> GlobalHotkeys::register_hotkey(Modifiers modifiers, uint32_t keysym,
                                                std::function<void()> on_press) {
    const std::string name = hotkey_name(modifiers, keysym);
    std::lock_guard lock(m_mutex);
    Display* display = m_connection->display();
    const unsigned keycode = XKeysymToKeycode(display, keysym);
    if (keycode == 0) return make_error("无法注册快捷键 " + name + "：键盘上没有这个键");
    const unsigned x_modifiers = x_modifier_mask(modifiers);
    // Alt+Shift has bits 4 | 1 = 5, so with key code 27 the id is (5 << 8) | 27 = 1307. Two
    // keysyms on one physical key share an id, and the second is refused.
    const HotkeyId id = (static_cast<HotkeyId>(modifiers.bits()) << 8) | keycode;
    for (const Registration& registration : m_registrations)
        if (registration.id == id) return make_error("快捷键 " + name + " 已注册");

    int error = 0;
    {
        ErrorTrap trap;
        for (unsigned lock_mask : lock_variants())
            XGrabKey(display, static_cast<int>(keycode), x_modifiers | lock_mask, m_connection->root(), False,
                     GrabModeAsync, GrabModeAsync);
        // XGrabKey reports a refusal only through a later X error, so the outcome is known after
        // this sync. One refused variant undoes them all.
        error = trap.sync(display);
        if (error != 0) {
            ungrab(keycode, x_modifiers);
            trap.sync(display);
        }
    }
    // The syncs may have queued events that the thread must see.
    wake();
    if (error == BadAccess) return make_error("快捷键 " + name + " 已被其他程序占用");
    if (error != 0) return make_error("无法注册快捷键 " + name);
    m_registrations.push_back(Registration{id, keycode, x_modifiers, std::move(on_press), false});
    return id;
}

void GlobalHotkeys::wake() {
    const char byte = 1;
    // A full pipe already holds a wake-up, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(m_wake_write, &byte, 1);
}

void GlobalHotkeys::run(const std::stop_token& stop) {
    pthread_setname_np(pthread_self(), "vornel-hotkeys");
    pollfd fds[2] = {{ConnectionNumber(m_connection->display()), POLLIN, 0}, {m_wake_read, POLLIN, 0}};
    while (!stop.stop_requested()) {
        // Runs before each poll, because Xlib may already hold events in its own queue that the
        // socket no longer signals. The mutex is free here, so a callback may register another
        // shortcut.
        for (const auto& on_press : take_presses()) on_press();
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            log::error(kLogTarget, "全局快捷键线程等待失败", {{"errno", std::to_string(errno)}});
            return;
        }
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            log::error(kLogTarget, "全局快捷键的 X 连接已断开");
            return;
        }
        if (fds[1].revents & POLLIN) {
            char drained[64];
            while (::read(m_wake_read, drained, sizeof drained) > 0) {}
        }
    }
}

std::vector<std::function<void()>> GlobalHotkeys::take_presses() {
    std::lock_guard lock(m_mutex);
    Display* display = m_connection->display();
    std::vector<std::function<void()>> presses;
    handle_pending_events(display, [&](const XEvent& event) {
        if (event.type == KeyPress) {
            // Alt+Shift with NumLock on Mod2 arrives as 1 + 8 + 16 = 25; the mask leaves 9, which
            // equals the registered value.
            const unsigned modifiers = event.xkey.state & kMatchedModifiers;
            for (Registration& registration : m_registrations) {
                if (registration.keycode != event.xkey.keycode || registration.x_modifiers != modifiers) continue;
                // The callback is copied, so it stays usable after the lock is dropped even if the
                // vector of entries grows meanwhile.
                if (!registration.held) presses.push_back(registration.on_press);
                registration.held = true;
            }
        } else if (event.type == KeyRelease && !is_repeat_release(display, event.xkey)) {
            // Modifiers are not compared here: they may be let go before the key, and the entry
            // would then stay held and swallow later presses.
            for (Registration& registration : m_registrations)
                if (registration.keycode == event.xkey.keycode) registration.held = false;
        }
    });
    return presses;
}

}  // namespace vornel::platform::x11
