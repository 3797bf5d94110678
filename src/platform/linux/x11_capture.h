#pragma once

#include <memory>
#include <mutex>

#include "platform/screen_capture.h"

namespace vornel::platform::x11 {

class Connection;

inline constexpr const char* kScreenUnreadable =
    "无法连接 X 显示服务器，无法读取屏幕画面（请在 X11 图形会话中运行，并检查 DISPLAY 环境变量）";

// Windows and screen pictures of the X server named by $DISPLAY.
//
// Windows are the clients a running EWMH window manager lists in _NET_CLIENT_LIST_STACKING
// (a manager that has gone leaves that list behind: its check window must still name itself),
// else the viewable children of the root. A window's id is its client window's X id; its
// application name is the class of WM_CLASS; it is ordinary unless override-redirect or of a
// dock, desktop, menu, tooltip, notification or drag type. Each grabber has a connection of
// its own (see x11_grabbers.h).
class X11ScreenCapture final : public ScreenCapture {
public:
    // Thread-safe. Fails with kScreenUnreadable.
    static Result<std::unique_ptr<X11ScreenCapture>> open();
    ~X11ScreenCapture() override;

    // Thread-safe. The display opened, so the screen can be read.
    Status check_access() override;
    // Thread-safe. Read afresh on every call.
    Result<std::vector<WindowInfo>> windows() override;
    // Thread-safe.
    Result<std::unique_ptr<FrameGrabber>> open_display_grabber(const ScreenArea& area) override;
    // Thread-safe.
    Result<std::unique_ptr<FrameGrabber>> open_window_grabber(uint32_t window_id) override;

private:
    explicit X11ScreenCapture(std::unique_ptr<Connection> connection);

    std::mutex m_mutex;
    std::unique_ptr<Connection> m_connection;  // guarded by m_mutex
};

}  // namespace vornel::platform::x11
