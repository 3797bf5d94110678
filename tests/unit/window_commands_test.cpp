/*
 * Checks where the recorder bar is placed and which requests the window commands send to the
 * platform. The placement test calls the calculation directly, while the fixture's tests mostly go
 * through the dispatcher, as a page would. Fakes answer the questions about monitors, sizes and
 * displays, and record the requests as strings in windows.calls. Emitted events appear there too,
 * in sequence with the window requests, and their payloads are kept in emitted. Tests that loop
 * over cases share one fixture, so they empty these records before each case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/app.h"
#include "core/windows/area_selection.h"
#include "core/bridge/dispatcher.h"
#include "base/log.h"
#include "core/windows/window_commands.h"
#include "core/windows/window_operations.h"
#include "support/fake_platform.h"
#include "support/window_log_test.h"

namespace vornel {
namespace {

using Calls = std::vector<std::string>;

TEST(WindowCommandsPlacement, RecorderBarSitsCentredAboveTheMonitorsBottomEdge) {
    constexpr int32_t kMaxI32 = std::numeric_limits<int32_t>::max();
    struct Case {
        const char* name;
        platform::MonitorInfo monitor;
        platform::PixelSize bar;
        WindowPosition expected;
    };
    // The bar is centred horizontally and kept 10 points above the bottom edge, with the margin
    // scaled to pixels. For "retina", x is (2880 - 1920) / 2 = 480 and y is 1800 - 168 - 20 =
    // 1612. A bar too large for the monitor goes to the monitor's own left or top edge, not to a
    // negative offset, and a sum beyond the int32_t range stops at its maximum.
    const Case cases[] = {
        // 1440 × 900 points at 2×: a margin of 20 pixels.
        {"retina", {0, 0, 2880, 1800, 2.0}, {1920, 168}, {480, 1612}},
        {"second monitor", {1920, 0, 1920, 1080, 1.0}, {960, 84}, {2400, 986}},
        {"negative origin", {-2560, -1440, 2560, 1440, 1.0}, {960, 84}, {-1760, -94}},
        // 12.5 rounds away from zero, to 13.
        {"fractional scale", {0, 0, 1000, 1000, 1.25}, {100, 100}, {450, 887}},
        {"bar and margin fill the height", {0, 100, 1000, 94, 1.0}, {100, 84}, {450, 100}},
        {"monitor smaller than the bar", {100, 200, 800, 60, 1.0}, {960, 84}, {100, 200}},
        {"far right and bottom", {kMaxI32 - 10, kMaxI32 - 10, 4000, 4000, 1.0}, {0, 0}, {kMaxI32, kMaxI32}},
    };
    for (const Case& c : cases) {
        const WindowPosition position = recorder_bar_position(c.monitor, c.bar);
        EXPECT_EQ(position.x, c.expected.x) << c.name;
        EXPECT_EQ(position.y, c.expected.y) << c.name;
    }
}

// The window commands as the pages call them.
class WindowCommandsTest : public test::WindowLogTest {
protected:
    // This monitor and bar size are the "retina" placement case, which is why the tests below
    // expect the bar at 480,1612.
    void SetUp() override {
        register_window_commands(dispatcher, services);
        windows.monitors["recorder"] = {0, 0, 2880, 1800, 2.0};
        windows.outer_sizes["recorder"] = {1920, 168};
    }

    // Each command is called from the recorder window with empty arguments and must succeed with a
    // null result. ASSERT_TRUE needs a void function and leaves only this helper, so the calling
    // test carries on after a failure.
    void call(std::string_view name) {
        const auto result = dispatcher.call(name, Json::object(), CallContext{"recorder"});
        ASSERT_TRUE(result) << name << ": " << result.error();
        EXPECT_TRUE(result->is_null()) << name;
    }
};

TEST_F(WindowCommandsTest, EachCommandSendsItsRequestsInOrder) {
    // The pointer at 2000,10 lies inside this display, which spans x from 1920 to 4480, so
    // start_annotation must cover exactly this area.
    displays.displays = std::vector<platform::DisplayInfo>{{5, 1920, 0, 2560, 1440, 1.0, false}};
    displays.pointer_position = platform::PointerPosition{2000, 10, false};
    const Calls bar = {"position recorder 480,1612", "show recorder", "above-on recorder", "focus recorder",
                       "emit recorder://shown"};
    struct Case {
        const char* command;
        Calls expected;
    };
    std::vector<Case> cases = {
        {"show_recorder", {"hide library"}},
        {"hide_recorder", {"hide recorder"}},
        {"show_camera", {"show camera", "above-on camera", "focus camera", "emit camera://visibility"}},
        {"hide_camera", {"hide camera", "emit camera://visibility"}},
        {"start_annotation",
         {"position annotation 1920,0", "size annotation 2560x1440", "show annotation", "above-on annotation",
          "focus annotation"}},
        {"stop_annotation", {"hide annotation"}},
    };
    // Only show_recorder brings up the bar, so its case has to stay first in the list. Its full
    // sequence is hiding the library, then the five bar steps.
    cases[0].expected.insert(cases[0].expected.end(), bar.begin(), bar.end());
    for (const Case& c : cases) {
        // Without this, the requests of earlier commands would be compared too.
        windows.calls.clear();
        call(c.command);
        EXPECT_EQ(windows.calls, c.expected) << c.command;
    }
}

TEST_F(WindowCommandsTest, ShowRecorderHidesTheLibraryAndShowsTheBarEvenWhenItCannotBePlaced) {
    const Calls unplaced = {"hide library", "show recorder", "above-on recorder", "focus recorder",
                            "emit recorder://shown"};
    Calls placed = unplaced;
    // Index 1 puts the move after the library is hidden and before the bar is shown, so the bar
    // doesn't appear in its old place first.
    placed.insert(placed.begin() + 1, "position recorder 480,1612");
    struct Case {
        const char* name;
        // Maps a request's name to the error text it fails with.
        std::map<std::string, std::string> failures;
        bool monitor_known;
        Calls expected;
    };
    // A failed question about the monitor or the size drops only the position step. In the last
    // case the position is known, so the move is still requested although it fails, and no failure
    // stops the steps after it.
    const Case cases[] = {
        {"no monitor", {}, false, unplaced},
        {"monitor unreadable", {{"monitor", "gone"}}, true, unplaced},
        {"size unreadable", {{"outer-size", "gone"}}, true, unplaced},
        {"every request fails", {{"hide", "x"}, {"position", "x"}, {"show", "x"}, {"above-on", "x"}, {"focus", "x"}},
         true, placed},
    };
    for (const Case& c : cases) {
        windows.calls.clear();
        emitted.clear();
        windows.failures = c.failures;
        // SetUp has already given the recorder a monitor, so it must be removed for the case
        // without one.
        windows.monitors.clear();
        if (c.monitor_known) windows.monitors["recorder"] = {0, 0, 2880, 1800, 2.0};
        call("show_recorder");
        EXPECT_EQ(windows.calls, c.expected) << c.name;
        // Stops the test here if nothing was emitted, since the next line reads the first element.
        ASSERT_EQ(emitted.size(), 1u) << c.name;
        EXPECT_TRUE(emitted[0].second.is_null()) << c.name;
    }
}

// Repeating a command while the camera is already in that state still emits the event, so a page
// that missed the first one learns the state from the next.
TEST_F(WindowCommandsTest, CameraVisibilityIsAnnouncedOnEveryCall) {
    call("show_camera");
    call("show_camera");
    call("hide_camera");
    call("hide_camera");
    const Json shown = {{"visible", true}};
    const Json hidden = {{"visible", false}};
    const std::vector<std::pair<std::string, Json>> expected = {{"camera://visibility", shown},
                                                                {"camera://visibility", shown},
                                                                {"camera://visibility", hidden},
                                                                {"camera://visibility", hidden}};
    EXPECT_EQ(emitted, expected);
}

// This test sets no pointer position. The one listed display isn't used as a substitute: the
// position and size steps are left out and the other three still run.
TEST_F(WindowCommandsTest, AnnotationWithoutAKnownDisplayIsShownWhereItWas) {
    displays.displays = std::vector<platform::DisplayInfo>{{5, 0, 0, 1920, 1080, 1.0, true}};
    call("start_annotation");
    EXPECT_EQ(windows.calls, (Calls{"show annotation", "above-on annotation", "focus annotation"}));
}

TEST_F(WindowCommandsTest, ShowLibraryWarnsAboutEachFailingStepOnlyWhenAskedTo) {
    windows.failures = {{"show", "no display"}, {"focus", "refused"}};
    // Log lines must go to stderr, the stream captured below, or both captured strings would miss
    // them.
    log::configure(log::Filter{}, false, log::Stream::Stderr);
    testing::internal::CaptureStderr();
    show_library(windows, StepFailures::Ignore);
    const std::string ignored = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    show_library(windows, StepFailures::Log);
    const std::string logged = testing::internal::GetCapturedStderr();
    // Logging is switched to stdout again before the checks, so the stderr setting doesn't carry
    // over into later tests.
    log::configure(log::Filter{}, true, log::Stream::Stdout);

    // The same three requests are sent in both modes, and a failed show prevents neither of the
    // others. The mode changes only what is logged.
    EXPECT_EQ(windows.calls, (Calls{"show library", "unminimize library", "focus library", "show library",
                                    "unminimize library", "focus library"}));
    EXPECT_EQ(ignored, "");
    EXPECT_NE(logged.find(" WARN vornel::core::windows: 显示媒体库窗口失败: no display\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find(" WARN vornel::core::windows: 显示媒体库窗口失败: refused\n"), std::string::npos) << logged;
    // Two line ends mean one warning for each failing step and none for unminimize, which
    // succeeds.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 2) << logged;
}

}  // namespace
}  // namespace vornel
