/*
 * Connects the three camera upload commands to the functions that do the work. Each handler takes
 * its arguments from the call by name and turns the outcome into a reply.
 */
#include "core/recorder/camera_clip_commands.h"

#include "base/paths.h"
#include "core/bridge/command_reply.h"
#include "core/recorder/camera_clip.h"

namespace vornel {

void register_camera_clip_commands(Dispatcher& dispatcher, AppServices& services) {
    // The handlers keep this reference, so the UI state must last as long as they can be called.
    UiState& ui = services.ui;
    dispatcher.set_handler("begin_camera_file", [&ui](const CallContext&, const Args& args) -> Result<Json> {
        // The projects folder is looked up at each call, not once at registration.
        return to_reply(begin_camera_file(ui, projects_root(), args.text("projectId")));
    });
    dispatcher.set_handler("write_camera_chunk", [&ui](const CallContext&, const Args& args) -> Result<Json> {
        return to_reply(write_camera_chunk(ui, args.text("projectId"), args.text("chunkB64")));
    });
    dispatcher.set_handler("finish_camera_file", [&ui](const CallContext&, const Args& args) -> Result<Json> {
        return to_reply(finish_camera_file(ui, args.text("projectId"), args.boolean("success")));
    });
}

}  // namespace vornel
