#include "platform/linux/desktop_platform.h"

#include <X11/Xlib.h>

namespace vornel::platform {

DesktopPlatform DesktopPlatform::open() {
    DesktopPlatform desktop;
    if (auto displays = x11::X11Displays::open()) {
        desktop.displays = std::move(displays).value();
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

}  // namespace vornel::platform
