/*
 * Checks how X11Displays lists monitors and reads the pointer, against a running X server whose
 * RandR setup the tests change themselves. A test alters the screen through a second connection,
 * or moves the pointer with xdotool, then asks X11Displays what it sees and compares that with
 * values worked out by hand. Changes are synced to the server before the listing is read, because
 * requests on separate connections have no order between them. Listings are turned into sorted
 * strings, so a mismatch prints readable text and the order of monitors matters only where a test
 * checks it.
 */
#include "platform/linux/x11_displays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support/xvfb.h"
// Last: the X headers define macros such as None.
#include "platform/linux/x11_connection.h"

namespace vornel::platform::x11 {
namespace {

using test::ScopedEnv;
using test::XvfbOptions;

// RandR requests the way `xrandr` makes them, on the test's own connection. The server keeps
// what it sets (the session runs with -noreset).
class RandrScript {
public:
    RandrScript() {
        auto connection = Connection::open();
        EXPECT_TRUE(connection.ok());
        if (connection) m_connection = std::move(connection).value();
    }

    // Needs the constructor to have opened the connection; the other methods all go through here.
    Display* display() const { return m_connection->display(); }
    Window root() const { return m_connection->root(); }

    // Returns 0 when the server reports no output. The id is copied out first because the array
    // belongs to the resources being freed.
    RROutput first_output() const {
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display(), root());
        const RROutput output = resources->noutput > 0 ? resources->outputs[0] : 0;
        XRRFreeScreenResources(resources);
        return output;
    }

    enum class Output { First, Virtual };

    // `xrandr --setmonitor NAME W/MWxH/MH+X+Y OUTPUT|none`; a monitor holding an output takes
    // the place of the one the server made for it. Returns the name's atom.
    enum class Primary { No, Yes };

    Atom set_monitor(const char* name, int x, int y, int width, int height, Output output,
                     Primary primary = Primary::No) {
        // The count fixes how much room the outputs array gets, so a virtual monitor has none and
        // its array must not be written.
        XRRMonitorInfo* monitor = XRRAllocateMonitor(display(), output == Output::First ? 1 : 0);
        monitor->name = XInternAtom(display(), name, False);
        monitor->primary = primary == Primary::Yes;
        monitor->x = x;
        monitor->y = y;
        monitor->width = width;
        monitor->height = height;
        // The physical size in millimetres: 1280 pixels become 320 mm, about 102 DPI, an ordinary
        // density to go with the scale of 1.0 the tests expect.
        monitor->mwidth = width / 4;
        monitor->mheight = height / 4;
        if (output == Output::First) monitor->outputs[0] = first_output();
        XRRSetMonitor(display(), root(), monitor);
        // Waits until the server has handled the request; otherwise a listing made on the other
        // connection could still see the old monitors.
        XSync(display(), False);
        const Atom atom = monitor->name;
        XRRFreeMonitors(monitor);
        return atom;
    }

    void set_primary_output(RROutput output) {
        XRRSetOutputPrimary(display(), root(), output);
        XSync(display(), False);
    }

    // `xrandr --output screen --off`: no CRTC drives the output, so no monitor is active.
    void turn_off_output() {
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display(), root());
        // Mode None with no outputs disables the CRTC. The screen keeps its size, which is why the
        // root is still expected to measure 1280x720 afterwards.
        XRRSetCrtcConfig(display(), resources, resources->crtcs[0], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
        XRRFreeScreenResources(resources);
        XSync(display(), False);
    }

private:
    std::unique_ptr<Connection> m_connection;
};

// Returns null after recording a failure, since a gtest ASSERT cannot be used in a function that
// returns a value. Callers therefore assert the pointer before using it.
std::unique_ptr<X11Displays> open_displays() {
    auto displays = X11Displays::open();
    EXPECT_TRUE(displays.ok()) << displays.error();
    return displays ? std::move(displays).value() : nullptr;
}

// A failed listing is recorded and becomes an empty vector, so the caller's size or content check
// fails too instead of reading an error as a list.
std::vector<DisplayInfo> list_or_fail(X11Displays& displays) {
    auto list = displays.list();
    EXPECT_TRUE(list.ok()) << list.error();
    return list ? *list : std::vector<DisplayInfo>{};
}

std::string describe(const DisplayInfo& d) {
    return "id=" + std::to_string(d.id) + " " + std::to_string(d.x) + "," + std::to_string(d.y) + " " +
           std::to_string(d.width) + "x" + std::to_string(d.height) + " scale=" + std::to_string(d.scale) +
           (d.primary ? " primary" : "");
}

// Takes a copy, so the caller's vector keeps the order the listing gave. Sorts by x, then y: a
// monitor at (0, 0) comes before one at (1280, 360).
std::vector<std::string> describe_by_position(std::vector<DisplayInfo> displays) {
    std::sort(displays.begin(), displays.end(),
              [](const DisplayInfo& a, const DisplayInfo& b) { return std::pair(a.x, a.y) < std::pair(b.x, b.y); });
    std::vector<std::string> out;
    for (const DisplayInfo& d : displays) out.push_back(describe(d));
    return out;
}

TEST(X11DisplaysNoServer, OpenFailsWithTheConnectionText) {
    ScopedEnv no_display("DISPLAY", nullptr);
    auto displays = X11Displays::open();
    ASSERT_FALSE(displays.ok());
    EXPECT_EQ(displays.error(), "无法连接 X 显示服务器");
}

class X11DisplaysTest : public test::XvfbTest {};

TEST_F(X11DisplaysTest, OneScreenIsOnePrimaryDisplayNamedByItsOutput) {
    RandrScript randr;
    auto displays = open_displays();
    ASSERT_TRUE(displays);
    DisplayInfo expected{static_cast<uint32_t>(randr.first_output()), 0, 0, 1280, 720, 1.0, true};
    // first_output() gives 0 when there is no output; without this check a listing with id 0 would
    // match it and prove nothing.
    ASSERT_NE(expected.id, 0u);
    EXPECT_EQ(describe_by_position(list_or_fail(*displays)), std::vector{describe(expected)});
}

TEST_F(X11DisplaysTest, WithoutActiveMonitorsOneDisplayCoversTheRoot) {
    RandrScript randr;
    randr.turn_off_output();
    auto displays = open_displays();
    ASSERT_TRUE(displays);
    // With no monitor to take an id from, the display is expected to carry the root window's id.
    DisplayInfo expected{static_cast<uint32_t>(randr.root()), 0, 0, 1280, 720, 1.0, true};
    EXPECT_EQ(describe_by_position(list_or_fail(*displays)), std::vector{describe(expected)});
}

TEST_F(X11DisplaysTest, ConcurrentCallersShareTheConnection) {
    auto displays = open_displays();
    ASSERT_TRUE(displays);
    // The threads only count failures, and the one assertion runs after all are joined: 4 threads
    // of 200 rounds, each round a listing and a pointer read.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto list = displays->list();
                auto pointer = displays->pointer();
                if (!list || list->size() != 1 || !pointer) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// Two monitors on a 1920×1080 screen: one holding the output, one virtual (no output).
struct Arrangement {
    const char* name;
    int second_x;
    int second_y;
    int second_width;
    int second_height;
    // Who is marked primary: nobody, the output through RandR's primary output, or the virtual
    // monitor through its own flag.
    enum class Primary { Unset, Output, Virtual } primary;
};

void PrintTo(const Arrangement& arrangement, std::ostream* out) { *out << arrangement.name; }

class X11DisplaysArrangementTest : public test::XvfbTest, public ::testing::WithParamInterface<Arrangement> {
protected:
    // Large enough for the furthest arrangement: 1280 + 640 = 1920 across and 360 + 720 = 1080
    // down.
    XvfbOptions xvfb_options() const override { return {.width = 1920, .height = 1080}; }
};

TEST_P(X11DisplaysArrangementTest, ListsEveryMonitorWithItsIdAndTheMainOne) {
    const Arrangement& arrangement = GetParam();
    RandrScript randr;
    auto displays = open_displays();
    ASSERT_TRUE(displays);
    // Listing once before the monitors are set means the same open object must notice the change
    // afterwards, not repeat its first answer.
    ASSERT_EQ(list_or_fail(*displays).size(), 1u);

    const RROutput output = randr.first_output();
    randr.set_monitor("main", 0, 0, 1280, 720, RandrScript::Output::First);
    const Atom second = randr.set_monitor(
        "second", arrangement.second_x, arrangement.second_y, arrangement.second_width, arrangement.second_height,
        RandrScript::Output::Virtual,
        arrangement.primary == Arrangement::Primary::Virtual ? RandrScript::Primary::Yes : RandrScript::Primary::No);
    if (arrangement.primary == Arrangement::Primary::Output) randr.set_primary_output(output);

    const std::vector<DisplayInfo> listed = list_or_fail(*displays);
    ASSERT_EQ(listed.size(), 2u);
    // With no primary set, whichever monitor is listed first counts as the main one. Every second
    // monitor starts at x = 1280, so x == 0 identifies the one holding the output.
    const bool main_is_primary = arrangement.primary == Arrangement::Primary::Output ||
                                 (arrangement.primary == Arrangement::Primary::Unset && listed[0].x == 0);
    DisplayInfo main{static_cast<uint32_t>(output), 0, 0, 1280, 720, 1.0, main_is_primary};
    // Having no output id, the virtual monitor is known by its name's atom with
    // kVirtualMonitorIdBit set.
    DisplayInfo virtual_monitor{kVirtualMonitorIdBit | static_cast<uint32_t>(second),
                                arrangement.second_x,
                                arrangement.second_y,
                                static_cast<uint32_t>(arrangement.second_width),
                                static_cast<uint32_t>(arrangement.second_height),
                                1.0,
                                !main_is_primary};
    EXPECT_EQ(describe_by_position(listed), (std::vector{describe(main), describe(virtual_monitor)}));
    if (arrangement.primary == Arrangement::Primary::Unset) {
        EXPECT_TRUE(listed[0].primary) << "the first is the main display";
    }

    // The ids stay the same from call to call.
    EXPECT_EQ(describe_by_position(list_or_fail(*displays)), describe_by_position(listed));
}

INSTANTIATE_TEST_SUITE_P(
    X11Displays, X11DisplaysArrangementTest,
    ::testing::Values(Arrangement{"SideBySide", 1280, 0, 640, 720, Arrangement::Primary::Unset},
                      Arrangement{"SideBySidePrimaryOutput", 1280, 0, 640, 720, Arrangement::Primary::Output},
                      Arrangement{"SideBySidePrimaryVirtual", 1280, 0, 640, 720, Arrangement::Primary::Virtual},
                      // The second display hangs below the first one's right edge, leaving a gap
                      // at (1280…1919, 0…359) that no display covers.
                      Arrangement{"LShaped", 1280, 360, 640, 720, Arrangement::Primary::Output}),
    [](const ::testing::TestParamInfo<Arrangement>& param_info) { return std::string(param_info.param.name); });

// Each step is an xdotool command; the pointer read after it.
struct PointerStep {
    std::vector<std::string> xdotool;
    PointerPosition expected;
};

class X11DisplaysPointerTest : public test::XvfbTest {
protected:
    std::vector<std::pair<std::string, std::string>> programs_needed() const override {
        return {{"xdotool", "xdotool"}};
    }
};

TEST_F(X11DisplaysPointerTest, ReadsPositionAndLeftButton) {
    auto displays = open_displays();
    ASSERT_TRUE(displays);
    // The steps build on each other, as the server keeps position and buttons between them: the
    // button pressed at (300, 200) is still down at (1279, 719), the last pixel of the 1280x720
    // screen.
    const std::vector<PointerStep> steps = {
        {{"mousemove", "300", "200"}, {300, 200, false}},
        {{"mousedown", "1"}, {300, 200, true}},
        {{"mousemove", "1279", "719"}, {1279, 719, true}},
        {{"mouseup", "1"}, {1279, 719, false}},
        {{"mousemove", "0", "0", "mousedown", "3"}, {0, 0, false}},  // the right button is not the left
        {{"mousedown", "1"}, {0, 0, true}},
        {{"mouseup", "1", "mouseup", "3"}, {0, 0, false}},
    };
    for (const PointerStep& step : steps) {
        ASSERT_TRUE(test::xdotool(step.xdotool).ok());
        // The server may handle the fake input a moment after xdotool has returned.
        Result<PointerPosition> pointer = make_error("not read");
        // Keeps the latest reading in `pointer`, so if the wait runs out, the checks below show
        // which field differs and its value.
        const auto reached = [&] {
            pointer = displays->pointer();
            return pointer && pointer->x == step.expected.x && pointer->y == step.expected.y &&
                   pointer->left_button_down == step.expected.left_button_down;
        };
        test::wait_until(reached);
        ASSERT_TRUE(pointer.ok()) << pointer.error();
        EXPECT_EQ(pointer->x, step.expected.x) << step.xdotool.front();
        EXPECT_EQ(pointer->y, step.expected.y) << step.xdotool.front();
        EXPECT_EQ(pointer->left_button_down, step.expected.left_button_down) << step.xdotool.front();
    }
}

}  // namespace
}  // namespace vornel::platform::x11
