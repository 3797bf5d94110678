/*
 * Binds the library page's command names to the functions that do the work. Each handler reads its
 * arguments by name, calls one function and turns the outcome into JSON: a Status or Result goes
 * through to_reply, while plain values and null are wrapped directly. Handlers that touch project
 * folders ask for the projects root on each call instead of keeping one from registration. Those
 * needing dialogs, the file manager or the open hand-off hold `services` by reference, so it must
 * outlive them.
 */
#include "core/projects/library_commands.h"

#include "base/paths.h"
#include "core/bridge/command_reply.h"
#include "core/projects/library.h"
#include "core/projects/media_protocol.h"
#include "core/projects/open_handoff.h"
#include "core/projects/project_edits.h"
#include "core/projects/project_video.h"

namespace vornel {

void register_library_commands(Dispatcher& dispatcher, AppServices& services) {
    dispatcher.set_handler("list_projects", [](const CallContext&, const Args&) -> Result<Json> {
        const fs::path root = projects_root();
        // An empty list would pass for a library without projects.
        TRY(check_projects_root(root));
        // Uses the same root that was just checked, not a second lookup.
        return list_projects_json(root);
    });
    dispatcher.set_handler("rename_project", [](const CallContext&, const Args& args) -> Result<Json> {
        return to_reply(rename_project(projects_root(), args.text("id"), args.text("title")));
    });
    dispatcher.set_handler("delete_project", [](const CallContext&, const Args& args) -> Result<Json> {
        return to_reply(delete_project(projects_root(), args.text("id")));
    });
    dispatcher.set_handler("save_project_video_as", [&services](const CallContext&, const Args& args) -> Result<Json> {
        // Holds the calling thread while the dialogs are open and the copy runs.
        return to_reply(save_project_video_as(services.dialogs, projects_root(), args.text("id")));
    });
    dispatcher.set_handler("reveal_project_video", [&services](const CallContext&, const Args& args) -> Result<Json> {
        return to_reply(reveal_project_video(services.files, projects_root(), args.text("id")));
    });
    dispatcher.set_handler("media_url", [](const CallContext&, const Args& args) -> Result<Json> {
        // Only builds the address; a wrong id or file name shows up when the address is fetched,
        // not here.
        return Json(media_url(args.text("id"), args.text("file")));
    });
    dispatcher.set_handler("load_project_edits", [](const CallContext&, const Args& args) -> Result<Json> {
        // The second argument shapes a successful load into the reply's edits, revision, setAside
        // and problem members. Loading can itself rename an unreadable edits file aside.
        return to_reply(load_project_edits(projects_root(), args.text("projectId")), loaded_edits_json);
    });
    dispatcher.set_handler("save_project_edits", [](const CallContext&, const Args& args) -> Result<Json> {
        // The edits travel as JSON text, which the save parses and checks for its schema version
        // before writing.
        return to_reply(save_project_edits(projects_root(), args.text("projectId"), args.text("edits")));
    });
    dispatcher.set_handler("set_aside_project_edits", [](const CallContext&, const Args& args) -> Result<Json> {
        // The revision names the content the page was given: if the file has changed since,
        // nothing is moved and the result is empty.
        return to_reply(set_aside_project_edits(projects_root(), args.text("projectId"), args.text("revision")));
    });
    dispatcher.set_handler("open_library", [&services](const CallContext&, const Args& args) -> Result<Json> {
        // The id may be absent here, unlike in open_project_by_id.
        open_library(services, args.optional_text("projectId"));
        return Json(nullptr);
    });
    dispatcher.set_handler("open_project_by_id", [&services](const CallContext&, const Args& args) -> Result<Json> {
        open_project_by_id(services, args.text("projectId"));
        return Json(nullptr);
    });
    dispatcher.set_handler("open_latest_project", [&services](const CallContext&, const Args&) -> Result<Json> {
        open_latest_project(services, projects_root());
        return Json(nullptr);
    });
    dispatcher.set_handler("take_pending_open", [&services](const CallContext&, const Args&) -> Result<Json> {
        const auto id = take_pending_open(services);
        // Null tells the page that no project is waiting.
        return id ? Json(*id) : Json(nullptr);
    });
}

}  // namespace vornel
