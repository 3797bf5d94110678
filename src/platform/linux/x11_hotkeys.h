#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace vornel::platform::x11 {

class Connection;

enum class Modifier : uint8_t {
    Shift = 1u << 0,
    Control = 1u << 1,
    Alt = 1u << 2,
    Super = 1u << 3,
};

// A set of modifier keys: Modifier::Alt | Modifier::Shift.
class Modifiers {
public:
    constexpr Modifiers() = default;
    constexpr Modifiers(Modifier modifier) : m_bits(static_cast<uint8_t>(modifier)) {}

    constexpr Modifiers operator|(Modifiers other) const { return from_bits(m_bits | other.m_bits); }
    constexpr bool has(Modifier modifier) const { return (m_bits & static_cast<uint8_t>(modifier)) != 0; }
    constexpr uint8_t bits() const { return m_bits; }

private:
    static constexpr Modifiers from_bits(unsigned bits) {
        Modifiers modifiers;
        modifiers.m_bits = static_cast<uint8_t>(bits);
        return modifiers;
    }

    uint8_t m_bits = 0;
};

constexpr Modifiers operator|(Modifier a, Modifier b) { return Modifiers(a) | Modifiers(b); }

// X keysyms of the keys the application binds (XK_r and XK_e of <X11/keysym.h>).
inline constexpr uint32_t kKeysymR = 0x0072;
inline constexpr uint32_t kKeysymE = 0x0065;

// Derived from the modifiers and the key code: (modifier bits << 8) | key code.
using HotkeyId = uint32_t;

// The shortcut as messages name it: "Alt+Shift+R" (modifiers in the order Ctrl, Alt, Shift,
// Super; a letter key in capitals). Thread-safe.
std::string hotkey_name(Modifiers modifiers, uint32_t keysym);

// System-wide shortcuts: passive grabs of a key code with its modifiers on the root window, in
// every combination with CapsLock and NumLock, so the locks do not hide a press. It has an X
// connection and a thread ("vornel-hotkeys") of its own, waiting on that connection and a wake
// pipe, so it needs no GTK main loop.
//
// A key is matched by the key code the keysym has when it is registered (the physical key), not
// by the character the layout produces. A press fires once however long the key is held
// (auto-repeat is ignored); the release does nothing.
class GlobalHotkeys {
public:
    // Thread-safe. Fails with "无法连接 X 显示服务器" or "无法启动全局快捷键线程".
    static Result<std::unique_ptr<GlobalHotkeys>> start();
    // Stops the thread and releases the grabs. Not from inside an on_press callback.
    ~GlobalHotkeys();
    GlobalHotkeys(const GlobalHotkeys&) = delete;
    GlobalHotkeys& operator=(const GlobalHotkeys&) = delete;

    // Thread-safe. `on_press` runs on the hotkey thread, one press at a time; the shell posts
    // from there to its main loop. Fails with "快捷键 Alt+Shift+R 已被其他程序占用" when another
    // client holds the key (any of its lock variants), leaving no grab of ours behind.
    Result<HotkeyId> register_hotkey(Modifiers modifiers, uint32_t keysym, std::function<void()> on_press);

private:
    struct Registration {
        HotkeyId id = 0;
        unsigned keycode = 0;
        unsigned x_modifiers = 0;  // the X modifier mask the press must carry, locks aside
        std::function<void()> on_press;
        bool held = false;  // pressed and not yet released: repeats of it are ignored
    };

    GlobalHotkeys(std::unique_ptr<Connection> connection, int wake_read, int wake_write);

    void run(const std::stop_token& stop);
    // Handles the events queued on the connection; the callbacks of the presses among them.
    std::vector<std::function<void()>> take_presses();
    std::vector<unsigned> lock_variants() const;
    void ungrab(unsigned keycode, unsigned x_modifiers);
    void wake();

    std::mutex m_mutex;
    std::unique_ptr<Connection> m_connection;    // guarded by m_mutex
    std::vector<Registration> m_registrations;   // guarded by m_mutex
    unsigned m_num_lock_mask = 0;                // set before the thread starts
    int m_wake_read = -1;
    int m_wake_write = -1;
    std::jthread m_thread;
};

}  // namespace vornel::platform::x11
