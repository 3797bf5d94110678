#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The desktop's global-shortcut portal (org.freedesktop.portal.GlobalShortcuts): in a Wayland
// session no program may grab keys itself, so the desktop binds them and says when one is pressed.
//
//   version? ─▶ CreateSession ─▶ BindShortcuts (the desktop may ask the user) ─▶ Activated(id) …
namespace vornel::platform::portal {

inline constexpr const char* kNoShortcutPortal =
    "桌面没有提供全局快捷键门户（GlobalShortcuts），快捷键不可用：请从托盘菜单开始或停止录制";

struct PortalShortcut {
    std::string id;
    std::string description;
    std::string trigger;  // the preferred keys, as "ALT+SHIFT+r"
};

class PortalShortcuts {
public:
    // Main loop only. Binds on a thread of its own; `on_activated(id)` runs on the main loop,
    // `on_unavailable(reason)` on that thread, once, when the portal lacks the interface or fails.
    PortalShortcuts(std::vector<PortalShortcut> shortcuts, std::function<void(const std::string&)> on_activated,
                    std::function<void(const std::string&)> on_unavailable);
    // Main loop only. Closes the session; a binding still waiting for the user is left to end alone.
    ~PortalShortcuts();
    PortalShortcuts(const PortalShortcuts&) = delete;
    PortalShortcuts& operator=(const PortalShortcuts&) = delete;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace vornel::platform::portal
