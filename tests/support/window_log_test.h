#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "support/fake_platform.h"

namespace vornel::test {

// Window commands as the pages call them, on a fake app with all six windows. Every window
// request and every emitted event ("emit NAME") lands in one log, windows.calls, so that their
// order shows; the events with their payloads are kept in `emitted` as well.
class WindowLogTest : public ::testing::Test {
protected:
    WindowLogTest() {
        windows.existing = {"library", "recorder", "area-picker", "area-frame", "camera", "annotation"};
        events.subscribe([this](std::string_view name, const Json& payload) {
            windows.calls.push_back("emit " + std::string(name));
            emitted.emplace_back(name, payload);
        });
    }

    FakeApp app;
    UiState& ui = app.ui;
    EventBus& events = app.events;
    FakeWindowHost& windows = app.windows;
    FakeDisplays& displays = app.displays;
    AppServices& services = app.services;
    Dispatcher& dispatcher = app.dispatcher;
    std::vector<std::pair<std::string, Json>> emitted;
};

}  // namespace vornel::test
