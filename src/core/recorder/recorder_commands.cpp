/*
 * Binds the command names the pages send to the recorder's functions and turns their results into
 * replies. The handlers keep no state of their own: they capture references to the services and
 * the controller and plain pointers to the platform parts, so these must live as long as the
 * dispatcher. Starting and stopping also arrange what is on screen around the controller call,
 * such as the area frame and the annotation overlay. The global shortcut takes the same stop path
 * without a reply.
 */
#include "core/recorder/recorder_commands.h"

#include "core/bridge/command_reply.h"
#include "core/recorder/audio_devices.h"
#include "core/recorder/capture_geometry.h"
#include "core/recorder/capture_sources.h"
#include "core/recorder/live_backend.h"
#include "core/recorder/recorder_choices.h"
#include "core/windows/area_selection.h"
#include "core/windows/window_operations.h"

namespace vornel::recorder {

void register_recorder_commands(Dispatcher& dispatcher, AppServices& services, RecorderController& controller,
                                platform::AudioBackend* audio) {
    dispatcher.set_handler("start_recording", [&services, &controller, audio](const CallContext&,
                                                                               const Args& args) -> Result<Json> {
        // Refused before anything starts: a recording without its sound or of 2 pixels is no success.
        std::optional<CropRect> crop;
        if (const auto c = args.optional_crop("crop")) {
            crop = CropRect{c->x, c->y, c->width, c->height};
            TRY(check_crop_size(*crop));
        }
        if (const auto microphone = args.optional_text("micDevice")) TRY(check_microphone_choice(audio, *microphone));
        const StartOptions options =
            normalise_start(args.text("sourceId"), args.optional_integer("fps"), args.optional_bool("systemAudio"),
                            args.optional_text("micDevice"), crop);
        // Gone before the capture takes its first picture, and back if the start fails.
        hide_area_frame_before_recording(services);
        // start() returns once the pieces run or have been undone again, so the branches below act
        // on the final outcome.
        auto started = controller.start(options);
        if (started) {
            forget_area_after_recording_start(services);
            (void)services.windows.hide(platform::kLibraryWindow);
        } else if (options.crop) {
            // options.crop, unlike `crop`, is empty when normalise_start dropped the area because
            // the source is no display, so a frame is restored only for an area the recording
            // would have used.
            const CropRect& area = *options.crop;
            restore_area_frame_after_failed_start(services, FrameRect{area.x, area.y, area.width, area.height});
        }
        return to_reply(std::move(started), [](const std::string& id) { return Json{{"projectId", id}}; });
    });
    dispatcher.set_handler("pause_recording", [&controller](const CallContext&, const Args&) -> Result<Json> {
        return to_reply(controller.pause());
    });
    dispatcher.set_handler("resume_recording", [&controller](const CallContext&, const Args&) -> Result<Json> {
        return to_reply(controller.resume());
    });
    dispatcher.set_handler("stop_recording", [&services, &controller](const CallContext&, const Args&) -> Result<Json> {
        stop_annotation(services);
        // stop() returns while the project is still being finished on another thread; the end
        // shows later as the phase "idle" or "failed".
        return to_reply(controller.stop());
    });
    dispatcher.set_handler("recorder_state",
                           [&controller](const CallContext&, const Args&) -> Result<Json> { return controller.state(); });
}

void record_or_stop(AppServices& services, RecorderController& controller) {
    const RecorderPhase phase = controller.phase();
    // The phase may change between this test and stop(), which tests it again under its lock, so a
    // refusal there can be dropped. While a recording is being finalised, the shortcut shows the
    // bar.
    if (phase == RecorderPhase::Recording || phase == RecorderPhase::Paused) {
        // The overlay must not outlive the recording it draws on.
        stop_annotation(services);
        (void)controller.stop();
        return;
    }
    show_recorder_bar(services);
}

void register_audio_commands(Dispatcher& dispatcher, platform::AudioBackend* backend) {
    dispatcher.set_handler("list_audio_devices", [backend](const CallContext&, const Args&) -> Result<Json> {
        return list_audio_devices(backend);
    });
}

void register_recorder_choice_commands(Dispatcher& dispatcher) {
    dispatcher.set_handler("load_recorder_choices", [](const CallContext&, const Args&) -> Result<Json> {
        // Loading has no error reply: an unusable file comes back as the defaults.
        return recorder_choices_json(load_recorder_choices(recorder_choices_path()));
    });
    dispatcher.set_handler("save_recorder_choices", [](const CallContext&, const Args& args) -> Result<Json> {
        // The choices arrive as JSON text, not as an object; save_recorder_choices parses and
        // checks them.
        return to_reply(save_recorder_choices(recorder_choices_path(), args.text("choices")));
    });
}

void register_capture_source_commands(Dispatcher& dispatcher, platform::Displays& displays,
                                      platform::ScreenCapture& capture) {
    dispatcher.set_handler("list_capture_sources",
                           [&displays, &capture](const CallContext&, const Args&) -> Result<Json> {
                               return to_reply(list_capture_sources(displays, capture), capture_sources_json);
                           });
    dispatcher.set_handler("choose_other_source", [&capture](const CallContext&, const Args&) -> Result<Json> {
        return to_reply(capture.forget_source_choice());
    });
}

void register_recording_commands(Dispatcher& dispatcher, AppServices& services, RecorderController& controller,
                                 platform::ScreenCapture* capture, platform::AudioBackend* audio) {
    register_recorder_commands(dispatcher, services, controller, audio);
    register_audio_commands(dispatcher, audio);
    register_recorder_choice_commands(dispatcher);
    // `audio` is passed on even when null, as the functions above take a pointer. The source
    // commands take a reference, so a null `capture` has to be settled here.
    if (capture) {
        register_capture_source_commands(dispatcher, services.displays, *capture);
    } else {
        // These names repeat those in register_capture_source_commands. A command added there
        // needs adding here, or it would have no handler without a display.
        for (const char* name : {"list_capture_sources", "choose_other_source"})
            dispatcher.set_handler(name, [](const CallContext&, const Args&) -> Result<Json> {
                return make_error(kNoDisplayServer);
            });
    }
}

}  // namespace vornel::recorder
