#pragma once

#include "core/bridge/events.h"
#include "core/bridge/ui_state.h"
#include "platform/dialogs.h"
#include "platform/displays.h"
#include "platform/windows.h"

namespace vornel {

// What command handlers reach: the shared objects and the platform's services. Built once by
// the App (app.h); every area takes it by reference and none of them includes the App.
struct AppServices {
    UiState& ui;
    EventBus& events;
    platform::WindowHost& windows;
    platform::Dialogs& dialogs;
    platform::FileManager& files;
    platform::Displays& displays;
};

}  // namespace vornel
