#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/linux/x11_box.h"
// Last: the X headers define macros such as None.
#include "platform/linux/x11_window_props.h"

namespace vornel::platform::x11 {

// The top-level windows (children of the root) in stacking order, each with the role it plays
// in a picture of the screen. Once listed they are followed through the root's
// SubstructureNotify events, so reading the stack costs no round trip. Not thread-safe: the one
// thread that uses its connection uses it.
class WindowStack {
public:
    using Clock = std::chrono::steady_clock;

    // How long a window that was unmapped or moved may still show where it was: a compositing
    // manager repaints the screen a moment after the server tells it.
    static constexpr std::chrono::milliseconds kRepaintDelay{150};
    // How long a hidden Vornel window is kept out of pictures at most while the screen does not
    // show its place repainted (a compositor that has not caught up, or a desktop only guessed
    // at).
    static constexpr std::chrono::milliseconds kRepaintLimit{3000};

    enum class Role {
        Other,       // another program's window
        Own,         // a Vornel window (this process's, or of the shell's class), left out of pictures
        Annotation,  // a Vornel annotation overlay (kAnnotationWindowTitle), kept in them
    };

    struct TopLevel {
        Window id = 0;
        Box bounds;  // outer edges, border included
        // Every place it took since it was last mapped: what a compositor that lags behind may
        // still show of it once it is hidden (a window manager resizes a frame as it lets go).
        Box shown_bounds;
        bool mapped = false;
        bool input_output = true;
        XRenderPictFormat* format = nullptr;  // of its visual; Xlib owns it
        Role role = Role::Other;
        Window client = 0;              // a Vornel window's client, whose title changes are followed
        Clock::time_point unmapped_at;  // the epoch while it has never been unmapped
        // A Vornel window destroyed or taken off the root (a window manager drops its frame when
        // the window is hidden) while it was on the screen: kept, unmapped, for as long as a
        // compositor may still show it, until forget_gone().
        bool gone = false;

        // Mapped, or unmapped so recently that a compositor may still show it.
        bool may_show(Clock::time_point now) const { return mapped || now - unmapped_at < kRepaintDelay; }
    };

    WindowStack(Display* display, Window root, CaptureAtoms atoms);

    // Lists the children of the root. Call with the server grabbed and SubstructureNotify
    // selected on the root, so no change falls between the list and the events.
    void read();

    // Follows a change of the root's children, or of the title of a Vornel window.
    void handle(const XEvent& event);

    // Bottom first.
    const std::vector<TopLevel>& windows() const { return m_windows; }

    // Drops the gone windows that were hidden before `unmapped_before`.
    void forget_gone(Clock::time_point unmapped_before);

    // When a window last appeared, went, moved or changed places in the stack; the epoch before
    // any did.
    Clock::time_point last_change() const { return m_last_change; }

private:
    TopLevel* find(Window window);
    void add(Window window);
    void remove(Window window);
    void restack(Window window, Window sibling);
    bool describe(TopLevel& top_level);
    void classify(TopLevel& top_level);
    void handle_property(const XPropertyEvent& event);

    Display* m_display;
    const Window m_root;
    const CaptureAtoms m_atoms;
    const uint32_t m_own_pid;
    std::vector<TopLevel> m_windows;
    Clock::time_point m_last_change;
};

}  // namespace vornel::platform::x11
