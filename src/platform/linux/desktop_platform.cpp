/*
 * Opens the X11 displays, the X11 capture and the PulseAudio backend, keeping the error text of
 * whatever fails so that the rest stays usable. The free functions pass thread setup and display
 * loss on to X.
 */
#include "platform/linux/desktop_platform.h"

#include "platform/linux/x11_connection.h"

namespace vornel::platform {

DesktopPlatform DesktopPlatform::open() {
    DesktopPlatform desktop;
    if (auto displays = x11::X11Displays::open()) {
        desktop.displays = std::move(displays).value();
        // Tried only once the displays are open, since both failures share `display_problem`.
        if (auto capture = x11::X11ScreenCapture::open()) desktop.capture = std::move(capture).value();
        else desktop.display_problem = capture.error();
    } else {
        desktop.display_problem = displays.error();
    }
    if (auto audio = pulse::PulseAudioBackend::open()) desktop.audio = std::move(audio).value();
    else desktop.audio_problem = audio.error();
    return desktop;
}

void init_desktop_threads() { XInitThreads(); }

bool display_lost() { return x11::display_connection_lost(); }

void on_toolkit_display_lost(std::function<void()> save) { x11::on_other_display_lost(std::move(save)); }

}  // namespace vornel::platform
