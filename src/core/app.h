#pragma once

#include "core/dispatcher.h"
#include "core/events.h"
#include "core/ui_state.h"
#include "core/worker_pool.h"
#include "platform/dialogs.h"
#include "platform/displays.h"
#include "platform/windows.h"

namespace vornel {

// What command handlers reach: the shared objects and the platform's services.
struct AppServices {
    UiState& ui;
    EventBus& events;
    platform::WindowHost& windows;
    platform::Dialogs& dialogs;
    platform::FileManager& files;
    platform::Displays& displays;
};

// The platform's services an App is built on; they outlive it.
struct PlatformServices {
    platform::WindowHost& windows;
    platform::Dialogs& dialogs;
    platform::FileManager& files;
    platform::Displays& displays;
};

// The long-lived objects of one process, built once and never replaced.
class App {
public:
    explicit App(const PlatformServices& platform, size_t async_workers = 4);

    UiState ui;
    EventBus events;
    AppServices services;
    WorkerPool pool;  // runs the async commands
    Dispatcher dispatcher;
};

// Installs every command handler that exists; the rest answer that they are not available yet.
void register_commands(Dispatcher& dispatcher, AppServices& services);

}  // namespace vornel
