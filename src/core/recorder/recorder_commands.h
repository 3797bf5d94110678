#pragma once

#include "core/bridge/dispatcher.h"
#include "core/bridge/services.h"
#include "core/recorder/recorder_controller.h"
#include "platform/audio.h"
#include "platform/displays.h"
#include "platform/screen_capture.h"

// The recorder as the pages and the shortcuts reach it. The services passed in outlive the
// dispatcher.
namespace vornel::recorder {

// start_recording, pause_recording, resume_recording, stop_recording, recorder_state. `audio` may
// be null (no sound server).
void register_recorder_commands(Dispatcher& dispatcher, AppServices& services, RecorderController& controller,
                                platform::AudioBackend* audio);
// list_audio_devices. `backend` may be null (no sound server).
void register_audio_commands(Dispatcher& dispatcher, platform::AudioBackend* backend);
// load_recorder_choices, save_recorder_choices: the bar's last choices, in the user's
// configuration folder.
void register_recorder_choice_commands(Dispatcher& dispatcher);
// list_capture_sources.
void register_capture_source_commands(Dispatcher& dispatcher, platform::Displays& displays,
                                      platform::ScreenCapture& capture);

// Every recording command of a process. `capture` and `audio` may be null when there is no
// display or sound server; the commands that need them then fail with a clear text.
void register_recording_commands(Dispatcher& dispatcher, AppServices& services, RecorderController& controller,
                                 platform::ScreenCapture* capture, platform::AudioBackend* audio);

// The global shortcut: stop a running recording (without hiding the annotation overlay),
// otherwise show the recorder bar.
void record_or_stop(AppServices& services, RecorderController& controller);

}  // namespace vornel::recorder
