#pragma once

#include "core/bridge/dispatcher.h"
#include "core/bridge/services.h"

namespace vornel {

// list_projects, rename_project, delete_project, save_project_video_as, reveal_project_video,
// media_url, load_project_edits, save_project_edits, set_aside_project_edits, open_library,
// open_project_by_id, open_latest_project, take_pending_open.
// `services` outlives the dispatcher.
void register_library_commands(Dispatcher& dispatcher, AppServices& services);

}  // namespace vornel
