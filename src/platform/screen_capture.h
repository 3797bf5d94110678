#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vornel::platform {

// A BGRA picture in memory its producer owns: 8 bits per component, rows top to bottom; rows
// may carry padding beyond width × 4 bytes.
struct BgraView {
    const uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytes_per_row = 0;
};

// One top-level application window as the window system describes it.
struct WindowInfo {
    uint32_t id = 0;       // "window:<id>" names it as a capture source
    std::string title;     // as the window gives it, possibly blank
    std::string app_name;  // the application's name, empty when the window gives none
    int32_t x = 0;         // top-left of its content, pixels of the global screen space
    int32_t y = 0;
    uint32_t width = 0;  // size of its content in pixels
    uint32_t height = 0;
    uint32_t pid = 0;       // process that owns it; 0 when unknown
    bool normal = false;    // an ordinary window: not a dock, desktop, menu, tooltip or notification
    bool viewable = false;  // on screen (mapped, and so are its ancestors)
};

// A rectangle of the global screen space, in pixels.
struct ScreenArea {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

enum class GrabStatus {
    Frame,       // the frame was filled
    NoPicture,   // nothing to show this time (a hidden window, a passing error); try again later
    SourceGone,  // the source no longer exists; no later grab will succeed
    DisplayLost, // the connection to the display broke (its server went away); none will either
};

// Reads pictures of one source. Not thread-safe: one thread at a time grabs.
class FrameGrabber {
public:
    virtual ~FrameGrabber() = default;
    // Points `picture` at a new picture of the source's current size when it answers Frame; it
    // stays valid until the next grab or the grabber's end. The pointer is not in the picture
    // unless pointer_in_picture().
    virtual GrabStatus grab(BgraView& picture) = 0;
    // The pointer is drawn into the pictures: where no program may ask where it is (a Wayland
    // portal without pointer metadata), so there is no pointer track either.
    virtual bool pointer_in_picture() const { return false; }
};

inline constexpr const char* kNoChoiceToForget = "只有 Wayland 会话中由桌面选择的画面可以重新选择";

// Windows and pictures of the screen.
class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    // Thread-safe. Succeeds when the screen can be read.
    virtual Status check_access() = 0;
    // Thread-safe. Top-level windows, the front-most first.
    virtual Result<std::vector<WindowInfo>> windows() = 0;
    // Thread-safe; the grabber has a connection of its own and may move to another thread.
    // Pictures of `area` without Vornel's windows (this process's and any of the shell's window
    // class, kShellWindowClass), except the annotation overlay.
    virtual Result<std::unique_ptr<FrameGrabber>> open_display_grabber(const ScreenArea& area) = 0;
    // Thread-safe; as above. Pictures of one window's own content, even where others cover it.
    virtual Result<std::unique_ptr<FrameGrabber>> open_window_grabber(uint32_t window_id) = 0;
    // Whether it reads a Wayland session's screen (through the desktop's portal): X11 capture
    // there sees only the windows of XWayland.
    virtual bool reads_wayland() const { return false; }
    // Thread-safe. Where the desktop chooses what is recorded (reads_wayland()), its next start
    // asks the user again instead of reusing the kept choice; elsewhere there is nothing to forget.
    virtual Status forget_source_choice() { return make_error(kNoChoiceToForget); }
};

// Thread-safe. The environment names a Wayland session (XDG_SESSION_TYPE=wayland, or
// WAYLAND_DISPLAY set).
inline bool is_wayland_session() {
    const char* session_type = std::getenv("XDG_SESSION_TYPE");
    const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
    return (session_type && std::string_view(session_type) == "wayland") || (wayland_display && *wayland_display);
}

// Where the screen cannot be read at all (no display server): every request fails with the reason.
class UnavailableScreenCapture final : public ScreenCapture {
public:
    explicit UnavailableScreenCapture(std::string reason) : m_reason(std::move(reason)) {}

    Status check_access() override { return make_error(m_reason); }
    Result<std::vector<WindowInfo>> windows() override { return make_error(m_reason); }
    Result<std::unique_ptr<FrameGrabber>> open_display_grabber(const ScreenArea&) override {
        return make_error(m_reason);
    }
    Result<std::unique_ptr<FrameGrabber>> open_window_grabber(uint32_t) override { return make_error(m_reason); }

private:
    const std::string m_reason;
};

}  // namespace vornel::platform
