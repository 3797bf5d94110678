#pragma once

#include "core/bridge/dispatcher.h"
#include "core/bridge/services.h"
#include "core/export/export_session.h"

namespace vornel {

// choose_export_path, begin_export, write_export_frame, finish_export, abort_export,
// open_export_folder. `services` and `exports` outlive the dispatcher.
void register_export_commands(Dispatcher& dispatcher, AppServices& services, ExportState& exports);

}  // namespace vornel
