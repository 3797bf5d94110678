#include "core/recorder/capture_sources.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "core/child_process.h"

namespace vornel::recorder {

namespace {

constexpr uint32_t kMinWindowSide = 96;

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Nothing but white space once trimmed. `text` is valid UTF-8.
bool is_blank(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 1;
        char32_t code_point = lead;
        if (lead >= 0xF0)
            length = 4, code_point = lead & 0x07;
        else if (lead >= 0xE0)
            length = 3, code_point = lead & 0x0F;
        else if (lead >= 0xC0)
            length = 2, code_point = lead & 0x1F;
        for (size_t k = 1; k < length && i + k < text.size(); ++k)
            code_point = (code_point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (!is_white_space(code_point)) return false;
        i += length;
    }
    return true;
}

bool offered(const platform::WindowInfo& window, const std::string& title) {
    return !is_blank(title) && window.width >= kMinWindowSide && window.height >= kMinWindowSide && window.normal &&
           window.viewable && window.pid != static_cast<uint32_t>(::getpid());
}

}  // namespace

bool is_wayland_session() {
    const char* session_type = std::getenv("XDG_SESSION_TYPE");
    const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
    return (session_type && std::string_view(session_type) == "wayland") || (wayland_display && *wayland_display);
}

Status check_screen_permission(platform::ScreenCapture& capture) {
    if (std::getenv("VORNEL_SMOKE_TEST")) return recorder_error(ErrorKind::Other, kScreenPermissionText);
    if (is_wayland_session()) return recorder_error(ErrorKind::Unsupported, kWaylandUnsupportedText);
    Status access = capture.check_access();
    if (!access) return recorder_error(ErrorKind::Other, access.error());
    return {};
}

Result<ShareableContent> read_shareable_content(platform::Displays& displays, platform::ScreenCapture& capture) {
    if (Status permission = check_screen_permission(capture); !permission) return std::move(permission).take_error();
    const auto failed = [](const std::string& error) {
        return recorder_error(ErrorKind::Other, "读取录制源失败: " + error + "。" + kScreenPermissionText);
    };
    auto display_list = displays.list();
    if (!display_list) return failed(display_list.error());
    auto window_list = capture.windows();
    if (!window_list) return failed(window_list.error());
    return ShareableContent{std::move(display_list).value(), std::move(window_list).value()};
}

Result<std::vector<CaptureSource>> list_capture_sources(platform::Displays& displays,
                                                        platform::ScreenCapture& capture) {
    auto content = read_shareable_content(displays, capture);
    if (!content) return std::move(content).take_error();

    std::vector<CaptureSource> sources;
    // Display and window geometry comes in pixels already (on X11 a point is a pixel).
    int number = 0;
    for (const platform::DisplayInfo& display : content->displays) {
        sources.push_back({"display:" + std::to_string(display.id), SourceKind::Display,
                           "显示器 " + std::to_string(++number), display.width, display.height, display.primary});
    }
    for (const platform::WindowInfo& window : content->windows) {
        // Window titles come from other programs and may be any bytes; the answer must be UTF-8.
        const std::string title = sanitize_utf8(window.title);
        if (!offered(window, title)) continue;
        const std::string app_name = sanitize_utf8(window.app_name);
        sources.push_back({"window:" + std::to_string(window.id), SourceKind::Window,
                           app_name.empty() ? title : app_name + " — " + title, window.width, window.height, false});
    }
    return sources;
}

Json capture_sources_json(const std::vector<CaptureSource>& sources) {
    Json list = Json::array();
    for (const CaptureSource& source : sources) {
        Json entry = Json::object();
        entry["id"] = source.id;
        entry["kind"] = source.kind == SourceKind::Display ? "display" : "window";
        entry["title"] = source.title;
        entry["width"] = source.width;
        entry["height"] = source.height;
        entry["isPrimary"] = source.is_primary;
        list.push_back(std::move(entry));
    }
    return list;
}

void register_capture_source_commands(Dispatcher& dispatcher, platform::Displays& displays,
                                      platform::ScreenCapture& capture) {
    dispatcher.set_handler("list_capture_sources",
                           [&displays, &capture](const CallContext&, const Args&) -> Result<Json> {
                               auto sources = list_capture_sources(displays, capture);
                               if (!sources) return std::move(sources).take_error();
                               return capture_sources_json(*sources);
                           });
}

}  // namespace vornel::recorder
