/*
 * Checks how a capture area is picked, outlined and given up. The free helpers come first: finding
 * a display, its pixel bounds, and number conversion. The fixture then calls the area commands
 * through the dispatcher and compares the fake windows' log, where window requests and events
 * share one order. Two pieces of UI state link the commands: a completed pick fills picked_area
 * and frame_rect, taking or hiding the frame empties only frame_rect, and a started recording
 * clears picked_area. The log keeps growing, so tests clear it between steps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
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
using Displays = std::vector<platform::DisplayInfo>;

// The ends of the integer ranges, where the saturating conversions must stop.
constexpr int32_t kMaxI32 = std::numeric_limits<int32_t>::max();
constexpr int32_t kMinI32 = std::numeric_limits<int32_t>::min();
constexpr uint32_t kMaxU32 = std::numeric_limits<uint32_t>::max();

// An L of three displays with the main one listed last; (1920..3840, 1080..2160) is a gap.
//   [ 1 main ][ 2 ]
//   [ 3      ]
Displays l_shaped() {
    // Because the main display is last, a fallback that simply took the first entry would answer 2
    // and fail the gap case.
    return {{2, 1920, 0, 1920, 1080, 1.0, false}, {3, 0, 1080, 1920, 1080, 1.0, false}, {1, 0, 0, 1920, 1080, 1.0, true}};
}

// The lookup has three stages: the display containing the pointer, else the one marked main, else
// the first in the list. Only an empty list gives no answer.
TEST(AreaSelectionDisplays, FindsTheDisplayUnderThePointerOrFallsBackToTheMain) {
    struct Case {
        const char* name;
        Displays displays;
        int32_t x, y;
        std::optional<uint32_t> expected;
    };
    // A display covers x up to but not including x + width, and y likewise. So 1919 is the last
    // column of display 1 and 1920 the first of display 2. Display 9 spans x from -1280 to 0 and y
    // from -200 to 824, which puts (-1, -200) in its last column and top row.
    const Case cases[] = {
        {"inside the main display", l_shaped(), 100, 100, 1},
        {"top-left corner belongs to the display", l_shaped(), 1920, 0, 2},
        {"right edge is exclusive", l_shaped(), 1919, 5, 1},
        {"bottom edge is exclusive", l_shaped(), 5, 1080, 3},
        {"in the gap of the L", l_shaped(), 2500, 1500, 1},
        {"left of everything", l_shaped(), -1, 5, 1},
        {"display at a negative origin", {{9, -1280, -200, 1280, 1024, 1.0, false}, {1, 0, 0, 1920, 1080, 1.0, true}},
         -1, -200, 9},
        {"no main display marked: the first", {{4, 0, 0, 10, 10, 1.0, false}, {5, 10, 0, 10, 10, 1.0, false}}, 50, 50, 4},
        {"no displays at all", {}, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        test::FakeDisplays displays;
        displays.displays = c.displays;
        displays.pointer_position = platform::PointerPosition{c.x, c.y, false};
        EXPECT_EQ(display_under_pointer(displays), c.expected) << c.name;
    }
}

// The fallback to the main display is for a pointer that was read but lies on no display. When the
// pointer itself cannot be read, the answer is nothing, even though this list has a main display.
TEST(AreaSelectionDisplays, KnowsNoDisplayWhenThePointerOrTheListIsUnreadable) {
    test::FakeDisplays no_pointer;
    no_pointer.displays = l_shaped();
    EXPECT_EQ(display_under_pointer(no_pointer), std::nullopt);

    test::FakeDisplays no_list;
    no_list.pointer_position = platform::PointerPosition{1, 1, false};
    EXPECT_EQ(display_under_pointer(no_list), std::nullopt);
}

// Display bounds are already pixels of the global screen space: the scale does not enter.
TEST(AreaSelectionDisplays, GeometryIsTheDisplaysPixelBounds) {
    struct Case {
        const char* name;
        platform::DisplayInfo display;
        double left, top, right, bottom;
    };
    // Right and bottom are origin plus size: 2880 + 2880 = 5760 at scale 2, with no factor
    // applied, and -1281 + 1281 = 0 with -100 + 800 = 700 for the negative origin.
    const Case cases[] = {
        {"scale 2", {7, 2880, 0, 2880, 1800, 2.0, false}, 2880, 0, 5760, 1800},
        {"negative origin", {7, -1281, -100, 1281, 800, 1.0, false}, -1281, -100, 0, 700},
    };
    for (const Case& c : cases) {
        test::FakeDisplays displays;
        // A main display with another id and scale comes first, so the bounds are right only if
        // the lookup goes by id 7.
        displays.displays = Displays{{1, 0, 0, 1, 1, 3.0, true}, c.display};
        const auto geometry = display_geometry_px(displays, 7);
        ASSERT_TRUE(geometry) << c.name;
        EXPECT_EQ(geometry->left, c.left) << c.name;
        EXPECT_EQ(geometry->top, c.top) << c.name;
        EXPECT_EQ(geometry->right, c.right) << c.name;
        EXPECT_EQ(geometry->bottom, c.bottom) << c.name;
    }

    // An id that is not in the list and a list that cannot be read both give no geometry.
    test::FakeDisplays displays;
    displays.displays = l_shaped();
    EXPECT_FALSE(display_geometry_px(displays, 7));
    displays.displays = make_error("gone");
    EXPECT_FALSE(display_geometry_px(displays, 1));
}

// Converting a double that does not fit the integer type is undefined in C++, so values have to be
// clamped before the cast, and NaN, which no clamp catches by comparison, needs its own result.
TEST(AreaSelectionConversion, SaturatesAndTruncatesWithNotANumberAsZero) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Truncation goes toward zero: -1921.9 becomes -1921, where rounding down would give -1922.
    const std::pair<double, int32_t> signed_cases[] = {
        {1921.9, 1921}, {-1921.9, -1921}, {3e9, kMaxI32}, {-3e9, kMinI32}, {inf, kMaxI32}, {-inf, kMinI32}, {nan, 0},
    };
    for (const auto& [value, expected] : signed_cases) EXPECT_EQ(saturate_to_i32(value), expected) << value;
    // The unsigned range starts at 0, so -5 and minus infinity both end there instead of wrapping
    // to a huge number.
    const std::pair<double, uint32_t> unsigned_cases[] = {
        {1921.9, 1921}, {-5, 0}, {5e9, kMaxU32}, {inf, kMaxU32}, {-inf, 0}, {nan, 0},
    };
    for (const auto& [value, expected] : unsigned_cases) EXPECT_EQ(saturate_to_u32(value), expected) << value;
}

// The area commands as the pages call them.
class AreaSelectionTest : public test::WindowLogTest {
protected:
    // A 2880 × 1800 pixel display at scale 2 to the right of the main one, holding the pointer.
    static Displays retina_on_the_right() {
        // Display 7 covers x from 1440 to 4320 and y from 0 to 1800. Its origin and scale both
        // differ from the main display's, so mixing up the two, or applying the scale, shows in
        // the expected numbers.
        return {{1, 0, 0, 1440, 900, 1.0, true}, {7, 1440, 0, 2880, 1800, 2.0, false}};
    }
    // The log entries for the recorder bar's return, the common ending of a completed and a
    // cancelled pick.
    static Calls bar_calls() {
        return {"show recorder", "above-on recorder", "focus recorder", "emit recorder://shown"};
    }
    static Calls plus(Calls a, const Calls& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    // Every test starts with both readings available and the pointer at (2000, 300), inside
    // display 7. Tests for other situations replace one reading or remove a window afterwards.
    void SetUp() override {
        register_area_commands(dispatcher, services);
        displays.displays = retina_on_the_right();
        displays.pointer_position = platform::PointerPosition{2000, 300, false};
    }

    // Calls are made in the name of the picker window, including those that concern the frame.
    Result<Json> call(std::string_view name, const Json& args = Json::object()) {
        return dispatcher.call(name, args, CallContext{"area-picker"});
    }
    // The picker page's drag from page pixel (100, 50) to (300, 150) on a 2× display.
    Result<Json> complete_drag() {
        // The numbers sent are already display pixels: 100 × 2 = 200 and 50 × 2 = 100 for the
        // corner, (300 - 100) × 2 = 400 and (150 - 50) × 2 = 200 for the size. The command must
        // not scale them again.
        return call("complete_area_pick", Json::parse(R"({"x":200,"y":100,"width":400,"height":200})"));
    }

    // A failed ASSERT leaves only this helper, and the calling test goes on. Comparing the four
    // numbers as one vector prints them together on a mismatch.
    static void expect_area(const std::optional<PickedArea>& area, const PickedArea& expected) {
        ASSERT_TRUE(area);
        EXPECT_EQ(area->source_id, expected.source_id);
        EXPECT_EQ((std::vector<uint32_t>{area->x, area->y, area->width, area->height}),
                  (std::vector<uint32_t>{expected.x, expected.y, expected.width, expected.height}));
    }
    static void expect_rect(const std::optional<FrameRect>& rect, const FrameRect& expected) {
        ASSERT_TRUE(rect);
        EXPECT_EQ((std::vector<uint32_t>{rect->x, rect->y, rect->width, rect->height}),
                  (std::vector<uint32_t>{expected.x, expected.y, expected.width, expected.height}));
    }
};

// The picker is placed and sized before it is shown, then raised and focused. The size is the full
// 2880x1800, not halved for scale 2, and opening the picker emits no event.
TEST_F(AreaSelectionTest, PickCoversTheDisplayUnderThePointerOnTopAndFocused) {
    ASSERT_TRUE(call("pick_capture_area")->is_null());
    EXPECT_EQ(windows.calls, (Calls{"position area-picker 1440,0", "size area-picker 2880x1800", "show area-picker",
                                    "above-on area-picker", "focus area-picker"}));
    EXPECT_TRUE(emitted.empty());
}

// (2500, 1500) lies right of display 3 and below display 2, so the picker takes the bounds of
// display 1.
TEST_F(AreaSelectionTest, PickInTheGapOfAnLCoversTheMainDisplay) {
    displays.displays = l_shaped();
    displays.pointer_position = platform::PointerPosition{2500, 1500, false};
    ASSERT_TRUE(call("pick_capture_area"));
    // Stops the test before the indexing below if the log is too short.
    ASSERT_GE(windows.calls.size(), 2u);
    EXPECT_EQ(windows.calls[0], "position area-picker 0,0");
    EXPECT_EQ(windows.calls[1], "size area-picker 1920x1080");
}

// Not knowing the display costs only the placement: the position and size requests are absent, and
// the picker still appears. Without a picker window the command still succeeds, but asks nothing
// of the windows.
TEST_F(AreaSelectionTest, PickShowsThePickerWhereItWasWhenTheDisplayIsUnknownAndSkipsAMissingPicker) {
    displays.pointer_position = make_error("no event source");
    ASSERT_TRUE(call("pick_capture_area")->is_null());
    EXPECT_EQ(windows.calls, (Calls{"show area-picker", "above-on area-picker", "focus area-picker"}));

    windows.calls.clear();
    displays.pointer_position = platform::PointerPosition{2000, 300, false};
    windows.existing.erase("area-picker");
    ASSERT_TRUE(call("pick_capture_area")->is_null());
    EXPECT_TRUE(windows.calls.empty());
}

// The picked event goes out before the picker hides, the frame is placed before it is shown, and
// the bar returns last. The stored x stays 200 although display 7 begins at 1440: the rectangle is
// relative to the display named by sourceId, and the frame window covers that whole display.
TEST_F(AreaSelectionTest, CompletedPickIsKeptAnnouncedOutlinedAndTheBarComesBack) {
    const auto result = complete_drag();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->is_null());

    EXPECT_EQ(windows.calls, plus({"emit area://picked", "hide area-picker", "position area-frame 1440,0",
                                   "size area-frame 2880x1800", "show area-frame", "above-on area-frame",
                                   "emit area-frame://show", "click-through area-frame"},
                                  bar_calls()));
    ASSERT_EQ(emitted.size(), 3u);
    EXPECT_EQ(to_compact_json(emitted[0].second),
              R"({"sourceId":"display:7","x":200,"y":100,"width":400,"height":200})");
    EXPECT_EQ(to_compact_json(emitted[1].second), R"({"x":200,"y":100,"width":400,"height":200})");
    EXPECT_TRUE(emitted[2].second.is_null());
    expect_area(ui.picked_area.peek(), {"display:7", 200, 100, 400, 200});
    expect_rect(ui.frame_rect.peek(), {200, 100, 400, 200});
}

// With the pointer moved to (10, 10), the second pick belongs to display 1, so source, rectangle
// and frame window must all change.
TEST_F(AreaSelectionTest, NewPickReplacesTheOldAreaAndMovesTheFrame) {
    ASSERT_TRUE(complete_drag());
    windows.calls.clear();
    displays.pointer_position = platform::PointerPosition{10, 10, false};
    ASSERT_TRUE(call("complete_area_pick", Json::parse(R"({"x":1,"y":2,"width":30,"height":40})")));
    expect_area(ui.picked_area.peek(), {"display:1", 1, 2, 30, 40});
    expect_rect(ui.frame_rect.peek(), {1, 2, 30, 40});
    // Entries 0 and 1 are the picked event and the hiding of the picker; the frame's placement
    // follows them.
    EXPECT_EQ(windows.calls[2], "position area-frame 0,0");
    EXPECT_EQ(windows.calls[3], "size area-frame 1440x900");
}

// The state is filled beforehand with values unlike the drag's, so that any write would show.
// Either unreadable source gives the same error, before any window request or event.
TEST_F(AreaSelectionTest, PickThatCannotFindTheDisplayFailsAndChangesNothing) {
    ui.picked_area.set({"display:1", 1, 2, 3, 4});
    ui.frame_rect.set({1, 2, 3, 4});
    struct Case {
        const char* name;
        bool pointer_readable;
        bool list_readable;
    };
    const Case cases[] = {{"pointer unreadable", false, true}, {"display list unreadable", true, false}};
    for (const Case& c : cases) {
        displays.pointer_position = c.pointer_readable ? Result<platform::PointerPosition>(platform::PointerPosition{})
                                                       : make_error("no event source");
        displays.displays = c.list_readable ? Result<Displays>(retina_on_the_right()) : make_error("gone");
        EXPECT_EQ(complete_drag().error(), "无法确定光标所在显示器") << c.name;
        EXPECT_TRUE(windows.calls.empty()) << c.name;
        EXPECT_TRUE(emitted.empty()) << c.name;
        expect_area(ui.picked_area.peek(), {"display:1", 1, 2, 3, 4});
        expect_rect(ui.frame_rect.peek(), {1, 2, 3, 4});
    }
}

// The outline is optional: once the display is known, the pick is stored and announced and the bar
// returns, whatever becomes of the frame.
TEST_F(AreaSelectionTest, PickWithoutFrameGeometryOrFrameWindowStillSucceedsAndShowsTheBar) {
    struct Case {
        const char* name;
        bool geometry_readable;
        bool frame_exists;
    };
    // The missing window has to be the last case, because erasing area-frame is not undone inside
    // the loop.
    const Case cases[] = {{"geometry unreadable", false, true}, {"no frame window", true, false}};
    for (const Case& c : cases) {
        windows.calls.clear();
        emitted.clear();
        // Empties what the fixture or an earlier round may have left, so the check at the end
        // shows that a pick without a frame stores no outline.
        ui.frame_rect.clear();
        // The first reading finds the display; the one after it fails.
        displays.next_lists = {retina_on_the_right()};
        displays.displays = c.geometry_readable ? Result<Displays>(retina_on_the_right()) : make_error("gone");
        if (!c.frame_exists) windows.existing.erase("area-frame");

        const auto result = complete_drag();
        ASSERT_TRUE(result) << c.name << ": " << result.error();
        EXPECT_EQ(windows.calls, plus({"emit area://picked", "hide area-picker"}, bar_calls())) << c.name;
        expect_area(ui.picked_area.peek(), {"display:7", 200, 100, 400, 200});
        EXPECT_FALSE(ui.frame_rect.peek()) << c.name;
    }
}

// Taking the outline also shows the frame window, but only when an outline is waiting. The log is
// not cleared between the last two takes, so its single entry proves that the second one requested
// nothing.
TEST_F(AreaSelectionTest, FrameRectangleIsHandedOverOnce) {
    EXPECT_TRUE(call("take_area_frame")->is_null());
    EXPECT_TRUE(windows.calls.empty());

    ASSERT_TRUE(complete_drag());
    windows.calls.clear();
    EXPECT_EQ(*call("take_area_frame"), Json::array({200, 100, 400, 200}));
    EXPECT_EQ(windows.calls, (Calls{"show area-frame"}));
    EXPECT_TRUE(call("take_area_frame")->is_null());
    EXPECT_EQ(windows.calls, (Calls{"show area-frame"}));
}

// The picker hides before the cancel event here, the reverse of a completed pick. Cancelling gives
// up only the new attempt: the area and outline of the earlier pick both stay.
TEST_F(AreaSelectionTest, CancelBringsTheBarBackAndKeepsTheArea) {
    ASSERT_TRUE(complete_drag());
    windows.calls.clear();
    emitted.clear();
    ASSERT_TRUE(call("cancel_area_pick")->is_null());
    EXPECT_EQ(windows.calls, plus({"hide area-picker", "emit area://cancelled"}, bar_calls()));
    EXPECT_TRUE(emitted[0].second.is_null());
    expect_area(ui.picked_area.peek(), {"display:7", 200, 100, 400, 200});
    expect_rect(ui.frame_rect.peek(), {200, 100, 400, 200});
}

// The event precedes the hide request, and the picked area survives, so hiding the frame does not
// undo the pick.
TEST_F(AreaSelectionTest, HidingTheFrameAnnouncesItFirstKeepsTheAreaAndDropsTheWaitingOutline) {
    ASSERT_TRUE(complete_drag());
    windows.calls.clear();
    ASSERT_TRUE(call("hide_area_frame")->is_null());
    EXPECT_EQ(windows.calls, (Calls{"emit area-frame://hide", "hide area-frame"}));
    EXPECT_TRUE(emitted.back().second.is_null());
    expect_area(ui.picked_area.peek(), {"display:7", 200, 100, 400, 200});
    // A frame page loading after the hide finds nothing, and so shows nothing.
    windows.calls.clear();
    EXPECT_TRUE(call("take_area_frame")->is_null());
    EXPECT_TRUE(windows.calls.empty());

    // Without a frame window the event is left out too, not just the hide request.
    windows.calls.clear();
    windows.existing.erase("area-frame");
    ASSERT_TRUE(call("hide_area_frame")->is_null());
    EXPECT_TRUE(windows.calls.empty());
}

// Follows the functions around a recording start, called directly and not through the dispatcher:
// hide first, then either restore on failure or forget on success.
TEST_F(AreaSelectionTest, TheFrameGoesBeforeARecordingStartsAndComesBackWhenTheStartFails) {
    ASSERT_TRUE(complete_drag());
    windows.calls.clear();
    emitted.clear();
    hide_area_frame_before_recording(services);
    EXPECT_EQ(windows.calls, (Calls{"emit area-frame://hide", "hide area-frame"}));
    expect_area(ui.picked_area.peek(), {"display:7", 200, 100, 400, 200});

    // Failed: the same outline where it was, for a page that may have dropped it.
    windows.calls.clear();
    // The caller passes the rectangle back in, since hiding dropped the waiting one. The log has
    // no position or size request, so the window stays where the pick put it, and frame_rect is
    // filled again for a later take.
    restore_area_frame_after_failed_start(services, {200, 100, 400, 200});
    EXPECT_EQ(windows.calls, (Calls{"show area-frame", "above-on area-frame", "emit area-frame://show",
                                    "click-through area-frame"}));
    EXPECT_EQ(to_compact_json(emitted.back().second), R"({"x":200,"y":100,"width":400,"height":200})");
    expect_rect(ui.frame_rect.peek(), {200, 100, 400, 200});
    expect_area(ui.picked_area.peek(), {"display:7", 200, 100, 400, 200});

    // Started: the area is spent.
    windows.calls.clear();
    // Clears the picked area without touching a window.
    forget_area_after_recording_start(services);
    EXPECT_FALSE(ui.picked_area.peek());
    EXPECT_TRUE(windows.calls.empty());

    // Without a frame window (the command line), nothing to bring back.
    windows.existing.erase("area-frame");
    restore_area_frame_after_failed_start(services, {200, 100, 400, 200});
    EXPECT_TRUE(windows.calls.empty());
}

// Reading the frame's address serves only the log: when it fails, the error is logged and the pick
// still succeeds.
TEST_F(AreaSelectionTest, LogsTheFramePageAddressAtDebugAndEachTakeAtInfo) {
    struct Case {
        const char* name;
        std::optional<std::string> url;
        std::string expected;
    };
    const Case cases[] = {
        {"address known", "vornel://localhost/frame.html", " DEBUG vornel::core::windows: area-frame url = vornel://localhost/frame.html\n"},
        {"address unreadable", std::nullopt, " DEBUG vornel::core::windows: area-frame url err = boom\n"},
    };
    log::configure(*log::Filter::parse("debug"), false, log::Stream::Stderr);
    for (const Case& c : cases) {
        // Addresses and failures set for one case would otherwise carry over to the next.
        windows.urls.clear();
        windows.failures.clear();
        if (c.url) windows.urls["area-frame"] = *c.url;
        else windows.failures["url"] = "boom";
        testing::internal::CaptureStderr();
        const auto result = complete_drag();
        // The capture is closed before the ASSERT, whose early return would otherwise leave stderr
        // captured for the tests that follow.
        const std::string logged = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(result) << c.name;
        EXPECT_NE(logged.find(c.expected), std::string::npos) << c.name << ": " << logged;
    }

    // The default filter drops DEBUG and lets INFO through, which the two checks below confirm.
    log::configure(log::Filter{}, false, log::Stream::Stderr);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(complete_drag());
    ASSERT_TRUE(call("take_area_frame"));
    const std::string logged = testing::internal::GetCapturedStderr();
    // The log settings outlast this test, so output is moved off the captured stream before it
    // ends.
    log::configure(log::Filter{}, true, log::Stream::Stdout);
    EXPECT_EQ(logged.find("DEBUG"), std::string::npos) << logged;
    // Levels are padded to five characters, hence two spaces before INFO and one before DEBUG.
    EXPECT_NE(logged.find("  INFO vornel::core::windows: take_area_frame 被调用\n"), std::string::npos) << logged;
}

}  // namespace
}  // namespace vornel
