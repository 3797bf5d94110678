#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/recorder/capture_geometry.h"
#include "platform/displays.h"
#include "platform/screen_capture.h"

// What can be recorded, and whether the screen may be read at all.
namespace vornel::recorder {

// X11 has no screen-recording permission: the screen can be read wherever the X server lets
// this user connect.
inline constexpr const char* kScreenPermissionText =
    "Vornel 需要能连接的 X11 会话：请确认已设置 DISPLAY 且 X 服务器允许本用户连接（Wayland 下经由 XWayland），"
    "然后重新打开 Vornel";
// Detail of the Unsupported error in a Wayland session without the desktop's screen-cast portal:
// X11 capture there sees only XWayland windows and records black for everything else, so it is
// refused up front.
inline constexpr const char* kWaylandUnsupportedText =
    "Wayland 会话中找不到桌面的屏幕录制门户（xdg-desktop-portal），无法录制屏幕：请安装并启动它，"
    "或注销后在登录界面选择 X11 会话（如“Ubuntu on Xorg”）再录制";

using platform::is_wayland_session;

// Thread-safe. Fails at once in the self-check mode (VORNEL_SMOKE_TEST present), in a Wayland
// session that is read without the portal, and when the screen cannot be read.
Status check_screen_permission(platform::ScreenCapture& capture);

struct CaptureContent {
    std::vector<platform::DisplayInfo> displays;
    std::vector<platform::WindowInfo> windows;  // the front-most first
};

// Thread-safe. The permission check, then the displays and windows as they are now.
Result<CaptureContent> read_capture_content(platform::Displays& displays, platform::ScreenCapture& capture);

struct CaptureSource {
    std::string id;  // "display:<id>" or "window:<id>"
    SourceKind kind = SourceKind::Display;
    std::string title;
    uint32_t width = 0;  // pixels
    uint32_t height = 0;
    bool is_primary = false;
    bool chosen_by_desktop = false;  // the desktop's picker says what it shows (a Wayland portal)
};

// Thread-safe. The displays ("显示器 n", in the system's order), then the windows worth
// offering: titled, at least 96 × 96, ordinary, on screen, and neither this process's own nor of
// the shell's window class (another Vornel process's).
Result<std::vector<CaptureSource>> list_capture_sources(platform::Displays& displays, platform::ScreenCapture& capture);

// The command's answer: an array of {"id", "kind", "title", "width", "height", "isPrimary",
// "chosenByDesktop"}.
Json capture_sources_json(const std::vector<CaptureSource>& sources);

}  // namespace vornel::recorder
