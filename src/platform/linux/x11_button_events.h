#pragma once

#include <memory>

#include "platform/displays.h"

namespace vornel::platform::x11 {

class Connection;

// The left button's presses and releases from XInput 2's raw events, selected on the root window
// of a connection of its own. Raw events come for every press, a click that XTEST makes in one
// instant included, even while another client grabs the pointer. Not thread-safe.
class X11ButtonEvents final : public ButtonEvents {
public:
    // Fails with "无法读取鼠标按键事件" without a display or XInput 2.2.
    static Result<std::unique_ptr<X11ButtonEvents>> open();
    ~X11ButtonEvents() override;

    Result<std::vector<bool>> wait(std::chrono::steady_clock::time_point until) override;

private:
    X11ButtonEvents(std::unique_ptr<Connection> connection, int opcode);

    std::unique_ptr<Connection> m_connection;
    const int m_opcode;  // XInput's major opcode, which its events carry
};

}  // namespace vornel::platform::x11
