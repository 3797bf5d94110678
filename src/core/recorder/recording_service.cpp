/*
 * Builds the live recording backend and the controller on top of it, and registers their commands
 * with the dispatcher.
 */
#include "core/recorder/recording_service.h"

#include "core/recorder/audio_capture.h"
#include "core/project_store.h"
#include "core/recorder/capture_sources.h"

namespace vornel::recorder {

// Members are built in the order the header declares them, so m_backend must stay ahead of
// m_controller, which is handed it here.
RecordingService::RecordingService(AppServices& services, platform::Displays& displays,
                                   platform::ScreenCapture* capture, platform::AudioBackend* audio)
    : m_services(services),
      m_displays(displays),
      m_capture(capture),
      m_audio(audio),
      m_backend(displays, capture, audio),
      m_controller(m_backend, services.events, [] { return vornel::create_project_dir(); }) {}

void RecordingService::register_commands(Dispatcher& dispatcher) {
    register_recorder_commands(dispatcher, m_services, m_controller);
    register_audio_commands(dispatcher, m_audio);
    if (m_capture) {
        register_capture_source_commands(dispatcher, m_displays, *m_capture);
    } else {
        // Without a capture object the command still gets a handler, so callers receive a readable
        // error.
        dispatcher.set_handler("list_capture_sources", [](const CallContext&, const Args&) -> Result<Json> {
            return make_error("无法连接 X 显示服务器，请在 X11 桌面会话中录制");
        });
    }
}

}  // namespace vornel::recorder
