#pragma once

#include <memory>
#include <mutex>

#include "platform/displays.h"

namespace vornel::platform::x11 {

class Connection;

// Display ids of monitors that have no RandR output (virtual monitors made with
// `xrandr --setmonitor … none`): this bit plus the atom of the monitor's name. RandR output ids
// are X resource ids, whose top three bits are always clear, so the two kinds never collide,
// and a name atom lives as long as the X server.
inline constexpr uint32_t kVirtualMonitorIdBit = 0x80000000u;

// The displays and the pointer of the X server named by $DISPLAY, read through a connection of
// its own.
//
// Displays are the active RandR monitors in the server's order; a monitor's id is the RandR id of
// its first output (see kVirtualMonitorIdBit for monitors without one); geometry is in pixels,
// as X11 gives it, and the scale is always 1. The main display is the RandR primary monitor,
// else the first. Without RandR 1.5, or when it lists no active monitor, there is one display
// covering the root window, whose id is the root window's id.
class X11Displays final : public Displays {
public:
    // Thread-safe. Fails with "无法连接 X 显示服务器".
    static Result<std::unique_ptr<X11Displays>> open();
    ~X11Displays() override;

    // Thread-safe. Read afresh on every call, so a changed arrangement shows at once.
    Result<std::vector<DisplayInfo>> list() override;
    // Thread-safe. Position on the root window and whether the left button is down; fails with
    // "无法读取光标位置" when the pointer is on another screen of a multi-screen server.
    Result<PointerPosition> pointer() override;
    // Thread-safe. Fails with "录制的窗口已不存在" once the window is gone.
    Result<ScreenArea> window_area(uint32_t window_id) override;
    // Thread-safe. XInput 2's raw button events on the root window, which every client may
    // select and which come even while another client grabs the pointer; fails with
    // "无法读取鼠标按键事件" without XInput 2.2.
    Result<std::unique_ptr<ButtonEvents>> watch_buttons() override;

private:
    X11Displays(std::unique_ptr<Connection> connection, bool has_monitors);

    std::vector<DisplayInfo> randr_monitors();
    DisplayInfo root_display();

    std::mutex m_mutex;
    std::unique_ptr<Connection> m_connection;  // guarded by m_mutex
    const bool m_has_monitors;                 // RandR 1.5 or later
};

}  // namespace vornel::platform::x11
