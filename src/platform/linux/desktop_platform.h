#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/displays.h"
#include "platform/linux/pulse_audio.h"
#include "platform/screen_capture.h"

namespace vornel::platform {

// The desktop's facilities, each opened on its own: without a display server there are no
// displays and no capture, without a sound server no audio. `problem` says what is missing.
// A Wayland session with the desktop's screen-cast portal records through it; any other, X11.
struct DesktopPlatform {
    std::unique_ptr<Displays> displays;
    std::unique_ptr<ScreenCapture> capture;
    std::unique_ptr<pulse::PulseAudioBackend> audio;
    std::string display_problem;
    std::string audio_problem;

    static DesktopPlatform open();
};

// True once the display's server went away (an X connection of ours broke). Thread-safe.
bool display_lost();
// Runs `save` when the connection GDK draws on breaks, before GDK ends the process (see
// x11::on_other_display_lost).
void on_toolkit_display_lost(std::function<void()> save);

// Lets several threads keep X connections of their own. Call first thing in main.
void init_desktop_threads();

}  // namespace vornel::platform
