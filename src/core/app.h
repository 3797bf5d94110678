#pragma once

#include <atomic>

#include "base/worker_pool.h"
#include "core/bridge/dispatcher.h"
#include "core/bridge/events.h"
#include "core/bridge/services.h"
#include "core/bridge/ui_state.h"
#include "core/export/export_session.h"
#include "core/recorder/live_backend.h"
#include "core/recorder/recorder_controller.h"
#include "platform/audio.h"
#include "platform/dialogs.h"
#include "platform/displays.h"
#include "platform/screen_capture.h"
#include "platform/windows.h"

namespace vornel {

// The platform's services an App is built on; they outlive it. `capture` and `audio` are null
// where there is no display server or sound server.
struct PlatformServices {
    platform::WindowHost& windows;
    platform::Dialogs& dialogs;
    platform::FileManager& files;
    platform::Displays& displays;
    platform::ScreenCapture* capture = nullptr;
    platform::AudioBackend* audio = nullptr;
};

// The one place that builds the long-lived objects of a process and registers every area's
// commands; the shell and the command line each build one on their own platform. Built once
// and never replaced.
class App {
public:
    explicit App(const PlatformServices& platform, size_t async_workers = 4);
    // Ends a running caption job (its tool killed, its download cancelled) before the pool waits
    // for its workers, so that closing never waits for a transcription.
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    UiState ui;
    EventBus events;
    AppServices services;
    recorder::LiveRecordingBackend recording_backend;
    recorder::RecorderController recorder;
    ExportState exports;
    Dispatcher dispatcher;
    std::atomic<bool> closing{false};
    // Last, so that it is the first to go: its queued async commands still find every object
    // above when they run.
    WorkerPool pool;
};

}  // namespace vornel
