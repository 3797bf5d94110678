#pragma once

#include "core/bridge/dispatcher.h"
#include "core/bridge/services.h"

namespace vornel {

// begin_camera_file, write_camera_chunk, finish_camera_file. `services` outlives the dispatcher.
void register_camera_clip_commands(Dispatcher& dispatcher, AppServices& services);

}  // namespace vornel
