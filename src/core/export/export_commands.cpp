/*
 * Connects the export command names to ExportState: each handler reads the arguments it needs,
 * makes one call on `exports` and answers with JSON. The handlers keep nothing between calls, so
 * whatever links a begin to its later frames, finish or abort lives in `exports`. Both begin
 * commands build their request through begin_request.
 */
#include "core/export/export_commands.h"

#include "base/paths.h"
#include "core/bridge/command_reply.h"

namespace vornel {

namespace {

BeginExport begin_request(const Args& args) {
    // Filled by position, so this order must follow the fields of BeginExport.
    BeginExport request{args.text("projectId"), args.text("format"), args.integer("width"),
                        args.integer("height"), args.integer("fps"),   args.boolean("hasAudio")};
    // Without "keptSpans" `kept` stays unset, while an empty list gives a set but empty vector, so
    // the two remain distinguishable. Spans keep the order they came in.
    if (const auto spans = args.optional_spans("keptSpans")) {
        request.kept.emplace();
        for (const auto& [start, end] : *spans) request.kept->push_back(KeptSpan{start, end});
    }
    return request;
}

}  // namespace

void register_export_commands(Dispatcher& dispatcher, AppServices& services, ExportState& exports) {
    dispatcher.set_handler("choose_export_path", [&services, &exports](const CallContext&, const Args& args) -> Result<Json> {
        return to_reply(
            exports.choose_path(services.dialogs, projects_root(), args.text("projectId"), args.text("format")));
    });
    dispatcher.set_handler("begin_export", [&exports](const CallContext&, const Args& args) -> Result<Json> {
        return to_reply(exports.begin(projects_root(), begin_request(args)));
    });
    dispatcher.set_handler("begin_streamed_export", [&exports](const CallContext&, const Args& args) -> Result<Json> {
        // The returned address is wrapped as {"frameUrl": ...}, so the caller reads it by name.
        return to_reply(exports.begin_streamed(projects_root(), begin_request(args)),
                        [](const std::string& frame_url) { return Json{{"frameUrl", frame_url}}; });
    });
    dispatcher.set_handler("write_export_frame", [&exports](const CallContext&, const Args& args) -> Result<Json> {
        return to_reply(exports.write_frame(args.text("chunkB64")));
    });
    dispatcher.set_handler("finish_export", [&exports](const CallContext&, const Args&) -> Result<Json> {
        return to_reply(exports.finish());
    });
    dispatcher.set_handler("abort_export", [&exports](const CallContext&, const Args& args) -> Result<Json> {
        // A missing "keepDestination" counts as false. The abort yields no result to convert, so
        // the reply is a plain null.
        exports.abort(args.optional_bool("keepDestination").value_or(false));
        return Json(nullptr);
    });
    dispatcher.set_handler("open_export_folder", [&services, &exports](const CallContext&, const Args&) -> Result<Json> {
        return to_reply(exports.open_folder(services.files));
    });
}

}  // namespace vornel
