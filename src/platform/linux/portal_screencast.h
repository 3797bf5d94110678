#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

typedef struct _GDBusConnection GDBusConnection;

// The desktop's screen-cast portal (org.freedesktop.portal.ScreenCast) on the session bus: the
// desktop shows its own picker, and the frames of what the user picked come over PipeWire.
//
//   CreateSession ─▶ SelectSources (persist mode 2, the kept restore token) ─▶ Start ─▶ stream
//        node, size and a new restore token ─▶ OpenPipeWireRemote ─▶ a PipeWire socket
namespace vornel::platform::portal {

inline constexpr const char* kNoPortal =
    "Wayland 会话中找不到桌面的屏幕录制门户（xdg-desktop-portal 的 ScreenCast 接口），请安装并启动它后重试";
inline constexpr const char* kCastRefused = "已取消屏幕共享，未开始录制";

// One started cast; its portal session is closed when this goes.
class Cast {
public:
    Cast(GDBusConnection* bus, std::string session_path);
    ~Cast();
    Cast(const Cast&) = delete;
    Cast& operator=(const Cast&) = delete;

    const std::string& session() const { return m_session_path; }

    uint32_t node = 0;  // the PipeWire node of the stream
    uint32_t width = 0;  // the stream's size as the portal announced it
    uint32_t height = 0;
    int pipewire_fd = -1;  // owned; a connection to PipeWire that can see the node
    std::string restore_token;  // empty when the portal gave none
    bool pointer_embedded = false;  // the pointer is drawn into the frames
    bool pointer_metadata = false;  // each buffer may tell where the pointer is over the stream

private:
    GDBusConnection* m_bus;
    std::string m_session_path;
};

// Thread-safe: every call waits on a main context of its own.
class ScreenCastPortal {
public:
    // Fails with kNoPortal without a session bus or a portal that answers.
    static Result<std::unique_ptr<ScreenCastPortal>> connect();
    ~ScreenCastPortal();

    // Asks for one display or window, the desktop's picker shown unless `restore_token` names an
    // earlier choice the portal still holds. Waits for the user's answer at most `answer_timeout_s`.
    Result<std::unique_ptr<Cast>> start(const std::optional<std::string>& restore_token,
                                        int answer_timeout_s = 300);

private:
    ScreenCastPortal(GDBusConnection* bus, uint32_t cursor_modes) : m_bus(bus), m_cursor_modes(cursor_modes) {}

    GDBusConnection* m_bus;
    const uint32_t m_cursor_modes;  // AvailableCursorModes
};

}  // namespace vornel::platform::portal
