/*
 * Wires up one process's objects on the given platform, then registers the commands of each area,
 * so that they can be dispatched once the constructor is done. The destructor signals caption work
 * to stop before the members go.
 */
#include "core/app.h"

#include "core/captions/caption_commands.h"
#include "core/captions/caption_model.h"
#include "core/export/export_commands.h"
#include "core/projects/library_commands.h"
#include "core/projects/project_store.h"
#include "core/recorder/camera_clip_commands.h"
#include "core/recorder/recorder_commands.h"
#include "core/windows/window_commands.h"

namespace vornel {

// Members are initialised in the order app.h declares them: dispatcher comes before pool, so its
// constructor may keep the reference but must not post work.
App::App(const PlatformServices& platform, size_t async_workers)
    : services{ui, events, platform.windows, platform.dialogs, platform.files, platform.displays},
      recording_backend(platform.displays, platform.capture, platform.audio),
      recorder(recording_backend, events, [] { return create_project_dir(); }),
      dispatcher(pool),
      pool(async_workers, "vornel-async") {
    register_library_commands(dispatcher, services);
    register_camera_clip_commands(dispatcher, services);
    register_window_commands(dispatcher, services);
    register_area_commands(dispatcher, services);
    register_export_commands(dispatcher, services, exports);
    register_caption_commands(dispatcher, services, closing);
    recorder::register_recording_commands(dispatcher, services, recorder, platform.capture, platform.audio);
}

App::~App() {
    // Both steps run while the pool's workers are still alive; the members are destroyed after
    // this body.
    closing = true;
    cancel_model_download();
}

}  // namespace vornel
