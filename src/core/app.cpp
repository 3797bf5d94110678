#include "core/app.h"

#include "core/area_selection.h"
#include "core/camera_clip.h"
#include "core/library.h"
#include "core/window_commands.h"

namespace vornel {

App::App(const PlatformServices& platform, size_t async_workers)
    : services{ui, events, platform.windows, platform.dialogs, platform.files, platform.displays},
      pool(async_workers, "vornel-async"),
      dispatcher(pool) {
    register_commands(dispatcher, services);
}

void register_commands(Dispatcher& dispatcher, AppServices& services) {
    register_library_commands(dispatcher, services);
    register_camera_clip_commands(dispatcher, services);
    register_window_commands(dispatcher, services);
    register_area_commands(dispatcher, services);
}

}  // namespace vornel
