/*
 * Opens the displays, the screen capture and the sound server and gathers them in one value. A
 * failed facility leaves its pointer null and its reason in the matching problem text, so callers
 * test the pointers before use. A Wayland session tries the portal first and falls back to X11;
 * other sessions go straight to X11. Sound is opened afterwards, whatever became of the display.
 */
#include "platform/linux/desktop_platform.h"

#include "base/log.h"
#include "base/paths.h"
#include "platform/linux/portal_capture.h"
#include "platform/linux/x11_capture.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_displays.h"

namespace vornel::platform {

namespace {

// Where the portal's last choice is kept; the working folder when there is no data folder.
std::filesystem::path choice_file() {
    return app_data_dir().value_or(std::filesystem::path(".")) / "screencast-choice.json";
}

// Sets displays and capture together, or neither, so that a false result leaves `desktop`
// untouched for open_x11.
bool open_portal(DesktopPlatform& desktop) {
    auto portal = portal::PortalDesktop::open(choice_file());
    if (!portal) {
        log::warn(targets::platform_portal, "Wayland 会话中没有可用的屏幕录制门户，改用 X11 录制: " + portal.error());
        return false;
    }
    log::info(targets::platform_portal, "Wayland 会话：通过桌面的屏幕录制门户录制");
    desktop.displays = std::make_unique<portal::PortalDisplays>(*portal);
    desktop.capture = std::make_unique<portal::PortalScreenCapture>(*portal);
    return true;
}

void open_x11(DesktopPlatform& desktop) {
    // Capture is tried only once the displays are open. If it alone fails, the displays stay
    // usable and display_problem tells why capture is null.
    if (auto displays = x11::X11Displays::open()) {
        desktop.displays = std::move(displays).value();
        if (auto capture = x11::X11ScreenCapture::open()) desktop.capture = std::move(capture).value();
        else desktop.display_problem = capture.error();
    } else {
        desktop.display_problem = displays.error();
    }
}

}  // namespace

DesktopPlatform DesktopPlatform::open() {
    DesktopPlatform desktop;
    if (!is_wayland_session() || !open_portal(desktop)) open_x11(desktop);
    if (auto audio = pulse::PulseAudioBackend::open()) desktop.audio = std::move(audio).value();
    else desktop.audio_problem = audio.error();
    return desktop;
}

// Xlib requires this before any other Xlib call in the process.
void init_desktop_threads() { XInitThreads(); }

bool display_lost() { return x11::display_connection_lost(); }

void on_toolkit_display_lost(std::function<void()> save) { x11::on_other_display_lost(std::move(save)); }

}  // namespace vornel::platform
