#pragma once

#include "core/app.h"
#include "core/recorder/live_backend.h"
#include "core/recorder/recorder_controller.h"

namespace vornel::recorder {

// Recording for one process: the live backend, the controller and their commands
// (start/pause/resume/stop_recording, recorder_state, list_capture_sources, list_audio_devices).
// `capture` and `audio` may be null when there is no display or sound server.
class RecordingService {
public:
    RecordingService(AppServices& services, platform::Displays& displays, platform::ScreenCapture* capture,
                     platform::AudioBackend* audio);

    void register_commands(Dispatcher& dispatcher);
    RecorderController& controller() { return m_controller; }

private:
    AppServices& m_services;
    platform::Displays& m_displays;
    platform::ScreenCapture* m_capture;
    platform::AudioBackend* m_audio;
    LiveRecordingBackend m_backend;
    RecorderController m_controller;
};

}  // namespace vornel::recorder
