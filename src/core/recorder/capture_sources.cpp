/*
 * Decides whether the screen may be read, then turns the system's displays and windows into the
 * list of sources a user can pick from. list_capture_sources goes through read_capture_content,
 * which starts with check_screen_permission; the first failure is returned and nothing after it is
 * read. Nothing is kept between calls, so every listing is a fresh reading.
 */
#include "core/recorder/capture_sources.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "base/text.h"
#include "platform/windows.h"

namespace vornel::recorder {

namespace {

// Pixels, and the limit itself passes: 96 × 96 is offered, 95 × 400 is not.
constexpr uint32_t kMinWindowSide = 96;

// Vornel's windows are never offered, whichever Vornel process owns them: this one, or the
// desktop program while the command line lists sources.
bool is_vornel_window(const platform::WindowInfo& window) {
    // The process id settles it for this process whatever its windows' class; the class is what
    // identifies windows of another one.
    return window.pid == static_cast<uint32_t>(::getpid()) || window.app_name == platform::kShellWindowClass;
}

bool offered(const platform::WindowInfo& window, const std::string& title) {
    return !is_blank(title) && window.width >= kMinWindowSide && window.height >= kMinWindowSide && window.normal &&
           window.viewable && !is_vornel_window(window);
}

}  // namespace

Status check_screen_permission(platform::ScreenCapture& capture) {
    // The variable's presence is enough, whatever its value, and `capture` is not touched in that
    // case.
    if (std::getenv("VORNEL_SMOKE_TEST")) return recorder_error(ErrorKind::Other, kScreenPermissionText);
    // Must come before check_access: the X server behind a Wayland session may well accept the
    // connection and still not show the whole screen.
    if (is_wayland_session() && !capture.reads_wayland())
        return recorder_error(ErrorKind::Unsupported, kWaylandUnsupportedText);
    Status access = capture.check_access();
    if (!access) return recorder_error(ErrorKind::Other, access.error());
    return {};
}

Result<CaptureContent> read_capture_content(platform::Displays& displays, platform::ScreenCapture& capture) {
    TRY(check_screen_permission(capture));
    // Both readings fail with the same text: the cause, then the hint about the session.
    const auto failed = [](const std::string& error) {
        return recorder_error(ErrorKind::Other, "读取录制源失败: " + error + "。" + kScreenPermissionText);
    };
    auto display_list = displays.list();
    if (!display_list) return failed(display_list.error());
    auto window_list = capture.windows();
    if (!window_list) return failed(window_list.error());
    return CaptureContent{std::move(display_list).value(), std::move(window_list).value()};
}

Result<std::vector<CaptureSource>> list_capture_sources(platform::Displays& displays,
                                                        platform::ScreenCapture& capture) {
    const auto content = TRY(read_capture_content(displays, capture));

    std::vector<CaptureSource> sources;
    // X11 gives display and window geometry in pixels, which is what the sources report.
    int number = 0;
    // The number counts displays with a title of their own too: a titled first and an untitled
    // second give the second "显示器 2". The source id uses the system's id, not this number.
    for (const platform::DisplayInfo& display : content.displays) {
        const std::string title = "显示器 " + std::to_string(++number);
        sources.push_back({"display:" + std::to_string(display.id), SourceKind::Display,
                           display.title.empty() ? title : display.title, display.width, display.height,
                           display.primary, capture.reads_wayland()});
    }
    for (const platform::WindowInfo& window : content.windows) {
        // Window titles come from other programs and may be any bytes; the answer must be UTF-8.
        const std::string title = sanitize_utf8(window.title);
        // Judged by the cleaned title, the same text the user would see.
        if (!offered(window, title)) continue;
        const std::string app_name = sanitize_utf8(window.app_name);
        sources.push_back({"window:" + std::to_string(window.id), SourceKind::Window,
                           app_name.empty() ? title : app_name + " — " + title, window.width, window.height});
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
        entry["chosenByDesktop"] = source.chosen_by_desktop;
        list.push_back(std::move(entry));
    }
    return list;
}

}  // namespace vornel::recorder
