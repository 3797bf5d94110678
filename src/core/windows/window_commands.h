#pragma once

#include "core/bridge/dispatcher.h"
#include "core/bridge/services.h"

// The windows as the pages reach them. `services` outlives the dispatcher.
namespace vornel {

// show_recorder, hide_recorder, show_camera, hide_camera, start_annotation, stop_annotation.
void register_window_commands(Dispatcher& dispatcher, AppServices& services);
// pick_capture_area, complete_area_pick, cancel_area_pick, hide_area_frame, take_area_frame.
void register_area_commands(Dispatcher& dispatcher, AppServices& services);

}  // namespace vornel
