/*
 * Connects the caption commands to the functions that do the work, turning their results into JSON
 * and a job's progress into broadcast events. The handlers for the job keep references to
 * `services` and `stop`, so both must outlive the dispatcher's use of them.
 */
#include "core/captions/caption_commands.h"

#include <cmath>

#include "core/captions/caption_job.h"
#include "core/captions/caption_model.h"
#include "core/captions/whisper_tool.h"

namespace vornel {

void register_caption_commands(Dispatcher& dispatcher, AppServices& services, const std::atomic<bool>& stop) {
    dispatcher.set_handler("check_captions_env", [](const CallContext&, const Args&) -> Result<Json> {
        return captions_env_json(find_whisper_cli().has_value(), caption_model_path(), caption_model_source().size);
    });
    dispatcher.set_handler("cancel_model_download", [](const CallContext&, const Args&) -> Result<Json> {
        cancel_model_download();
        return Json(nullptr);
    });
    // Async: the job runs on the command's worker, so the bridge stays free for the page.
    dispatcher.set_handler("generate_captions", [&services, &stop](const CallContext&, const Args& args) -> Result<Json> {
        const std::string project_id = args.text("projectId");
        // Capturing the locals by reference works because generate_captions blocks and reports
        // progress on this same thread.
        const auto emit = [&](std::string_view phase, double progress) {
            Json payload = Json::object();
            payload["projectId"] = project_id;
            payload["phase"] = phase;
            // JSON has no NaN or infinity, so a progress that is not finite goes out as null,
            // which the event's declared payload type allows.
            payload["progress"] = std::isfinite(progress) ? Json(progress) : Json(nullptr);
            services.events.emit(events::captions_progress, payload);
        };
        return captions_json(TRY(generate_captions(project_id, caption_setup(&stop), emit)));
    });
}

}  // namespace vornel
