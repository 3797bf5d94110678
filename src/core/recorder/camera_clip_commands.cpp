#include "core/recorder/camera_clip_commands.h"

#include "base/paths.h"
#include "core/recorder/camera_clip.h"

namespace vornel {

void register_camera_clip_commands(Dispatcher& dispatcher, AppServices& services) {
    UiState& ui = services.ui;
    dispatcher.set_handler("begin_camera_file", [&ui](const CallContext&, const Args& args) -> Result<Json> {
        auto begun = begin_camera_file(ui, projects_root(), args.text("projectId"));
        if (!begun) return std::move(begun).take_error();
        return Json(nullptr);
    });
    dispatcher.set_handler("write_camera_chunk", [&ui](const CallContext&, const Args& args) -> Result<Json> {
        auto written = write_camera_chunk(ui, args.text("projectId"), args.text("chunkB64"));
        if (!written) return std::move(written).take_error();
        return Json(nullptr);
    });
    dispatcher.set_handler("finish_camera_file", [&ui](const CallContext&, const Args& args) -> Result<Json> {
        auto finished = finish_camera_file(ui, args.text("projectId"), args.boolean("success"));
        if (!finished) return std::move(finished).take_error();
        return Json(*finished);
    });
}

}  // namespace vornel
