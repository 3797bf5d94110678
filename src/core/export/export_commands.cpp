#include "core/export/export_commands.h"

#include "base/paths.h"

namespace vornel {

namespace {

BeginExport begin_request(const Args& args) {
    return {args.text("projectId"), args.text("format"), args.integer("width"),
            args.integer("height"), args.integer("fps"),   args.boolean("hasAudio")};
}

}  // namespace

void register_export_commands(Dispatcher& dispatcher, AppServices& services, ExportState& exports) {
    dispatcher.set_handler("choose_export_path", [&services, &exports](const CallContext&, const Args& args) -> Result<Json> {
        auto chosen = exports.choose_path(services.dialogs, projects_root(), args.text("projectId"), args.text("format"));
        if (!chosen) return std::move(chosen).take_error();
        return chosen->has_value() ? Json((*chosen)->string()) : Json(nullptr);
    });
    dispatcher.set_handler("begin_export", [&exports](const CallContext&, const Args& args) -> Result<Json> {
        if (Status begun = exports.begin(projects_root(), begin_request(args)); !begun)
            return std::move(begun).take_error();
        return Json(nullptr);
    });
    dispatcher.set_handler("begin_streamed_export", [&exports](const CallContext&, const Args& args) -> Result<Json> {
        auto begun = exports.begin_streamed(projects_root(), begin_request(args));
        if (!begun) return std::move(begun).take_error();
        Json result = Json::object();
        result["frameUrl"] = Json(*begun);
        return result;
    });
    dispatcher.set_handler("write_export_frame", [&exports](const CallContext&, const Args& args) -> Result<Json> {
        auto written = exports.write_frame(args.text("chunkB64"));
        if (!written) return std::move(written).take_error();
        return Json(*written);
    });
    dispatcher.set_handler("finish_export", [&exports](const CallContext&, const Args&) -> Result<Json> {
        auto finished = exports.finish();
        if (!finished) return std::move(finished).take_error();
        return Json(finished->string());
    });
    dispatcher.set_handler("abort_export", [&exports](const CallContext&, const Args&) -> Result<Json> {
        exports.abort();
        return Json(nullptr);
    });
    dispatcher.set_handler("open_export_folder", [&services, &exports](const CallContext&, const Args&) -> Result<Json> {
        if (Status opened = exports.open_folder(services.files); !opened) return std::move(opened).take_error();
        return Json(nullptr);
    });
}

}  // namespace vornel
