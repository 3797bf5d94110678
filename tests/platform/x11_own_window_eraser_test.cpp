#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/linux/x11_capture.h"
#include "platform/linux/x11_desktop_memory.h"
#include "platform/windows.h"
#include "support/xvfb.h"
#include "x11_fixtures.h"

// What a display picture shows where Vornel's windows lay: the desktop behind them, from each of
// the sources a desktop may offer, and the windows of other Vornel processes left out as well.
namespace vornel::platform::x11 {
namespace {

using namespace fixtures;

// Our window in these tests: over the desktop, with nothing else behind it.
const WindowSpec kBar{
    .x = 300, .y = 200, .width = 300, .height = 150, .title = "Vornel · 录制", .pid = 0, .colour = kMagenta};

WindowSpec own(WindowSpec window) {
    window.pid = kOwnPid;
    return window;
}

// Points over kBar at (dx, dy) from its corner, each expected to show `desktop` there.
std::vector<Probe> under_the_bar(const std::function<Rgb(int, int)>& desktop, int dx = 0, int dy = 0) {
    std::vector<Probe> probes;
    const int left = kBar.x + dx;
    const int top = kBar.y + dy;
    const int right = left + int(kBar.width) - 1;
    const int bottom = top + int(kBar.height) - 1;
    for (const auto& [x, y, what] : std::vector<std::tuple<int, int, const char*>>{
             {left, top, "under the window's first pixel"},
             {(left + right) / 2, (top + bottom) / 2, "under its middle"},
             {right, bottom, "under its last pixel"}})
        probes.push_back({uint32_t(x), uint32_t(y), desktop(x, y), what});
    return probes;
}

class X11DesktopBehindOwnWindowsTest : public WithClientAndCapture<X11DesktopTest> {
protected:
    std::unique_ptr<FrameGrabber> grabber(const ScreenArea& area = {0, 0, 1280, 720}) {
        return open_or_fail(m_capture->open_display_grabber(area));
    }
};

TEST_P(X11DesktopBehindOwnWindowsTest, APublishedWallpaperShowsThroughPixelForPixel) {
    m_client->set_desktop(Fill::Pattern, 0x31, Background::Published);
    m_client->create(own(kBar));
    ASSERT_TRUE(m_client->on_screen(kBar.x + 10, kBar.y + 10, kMagenta));
    const auto wallpaper = [](int x, int y) { return pattern(0x31, x, y); };

    auto whole = grabber();
    ASSERT_TRUE(whole);
    EXPECT_EQ(grab_until_matching(*whole, under_the_bar(wallpaper)), "");

    // An area that does not start at the root's corner still takes the wallpaper's own pixels.
    auto part = grabber({250, 150, 400, 300});
    ASSERT_TRUE(part);
    auto shifted = under_the_bar([&](int x, int y) { return wallpaper(x + 250, y + 150); }, -250, -150);
    EXPECT_EQ(grab_until_matching(*part, shifted), "");
}

TEST_P(X11DesktopBehindOwnWindowsTest, WithoutAWallpaperTheDesktopsColourFillsWhatWasCoveredFromTheStart) {
    m_client->set_desktop(Fill::Solid, kDesktop, Background::RootOnly);
    const Rgb shown = GetParam().compositor == Compositor::Xcompmgr ? kXcompmgrFill : kDesktop;
    ASSERT_TRUE(m_client->on_screen(10, 10, shown)) << "the desktop is not painted";
    m_client->create(own(kBar));
    ASSERT_TRUE(m_client->on_screen(kBar.x + 10, kBar.y + 10, kMagenta));
    const auto desktop = [shown](int, int) { return shown; };

    // Seen elsewhere in the area.
    auto whole = grabber();
    ASSERT_TRUE(whole);
    EXPECT_EQ(grab_until_matching(*whole, under_the_bar(desktop)), "");

    // An area our window covers whole: seen on the root outside it.
    const ScreenArea inside{kBar.x + 20, kBar.y + 20, 100, 60};
    auto covered = grabber(inside);
    ASSERT_TRUE(covered);
    EXPECT_EQ(grab_until_matching(*covered, {{0, 0, shown, "first pixel"}, {99, 59, shown, "last pixel"}}), "");
}

TEST_P(X11DesktopBehindOwnWindowsTest, AnotherVornelProcesssWindowsAreLeftOutButItsAnnotationOverlayIsNot) {
    m_client->create(pattern_window("Document", 100, 100, 400, 300, 0x33));
    // The desktop program's recorder bar and annotation overlay, seen from another process (the
    // command line's): not ours by process id, only by class.
    m_client->create({.x = 350,
                      .y = 300,
                      .width = 200,
                      .height = 100,
                      .title = "Vornel · 录制",
                      .app = platform::kShellWindowClass,
                      .pid = kOtherPid,
                      .colour = kMagenta});
    m_client->create({.x = 150,
                      .y = 150,
                      .width = 50,
                      .height = 50,
                      .title = platform::kAnnotationWindowTitle,
                      .app = platform::kShellWindowClass,
                      .pid = kOtherPid,
                      .colour = kCyan});
    ASSERT_TRUE(m_client->on_screen(400, 320, kMagenta));
    ASSERT_TRUE(m_client->on_screen(175, 175, kCyan));
    auto whole = grabber();
    ASSERT_TRUE(whole);
    EXPECT_EQ(grab_until_matching(*whole, {{400, 320, pattern(0x33, 300, 220), "the document under the bar"},
                                           {499, 399, pattern(0x33, 399, 299), "the document's last pixel"},
                                           {175, 175, kCyan, "the annotation overlay"}}),
              "");
}

INSTANTIATE_TEST_SUITE_P(X11Capture, X11DesktopBehindOwnWindowsTest, ::testing::Values(kBareDesktop, kComposited),
                         desktop_name);

// A window of ours hidden while the compositor lags behind (a busy machine; here it is stopped
// outright) is still on the screen: pictures leave it out until the screen is repainted without
// it, however long that takes, and then show the screen as it is.
class X11HiddenOwnWindowTest : public X11DesktopBehindOwnWindowsTest {};

TEST_P(X11HiddenOwnWindowTest, StaysOutOfThePicturesUntilTheCompositorHasRepainted) {
    m_client->set_desktop(Fill::Solid, kDesktop, Background::RootOnly);
    ASSERT_TRUE(m_client->on_screen(10, 10, kXcompmgrFill)) << "the desktop is not painted";
    const Window bar = m_client->create(own(kBar));
    ASSERT_TRUE(m_client->on_screen(kBar.x + 10, kBar.y + 10, kMagenta));
    const auto desktop = [](int, int) { return kXcompmgrFill; };
    auto whole = grabber();
    ASSERT_TRUE(whole);
    ASSERT_EQ(grab_until_matching(*whole, under_the_bar(desktop)), "");

    const pid_t compositor = helper_pid("xcompmgr");
    ASSERT_GT(compositor, 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{compositor};
    ASSERT_EQ(::kill(compositor, SIGSTOP), 0);
    XUnmapWindow(m_client->display(), bar);
    m_client->sync();
    // Pictures at a recording's pace, for longer than a repaint was once given.
    for (int i = 0; i < 20; ++i) {
        BgraView frame;
        ASSERT_EQ(whole->grab(frame), GrabStatus::Frame);
        EXPECT_EQ(mismatches(frame, under_the_bar(desktop)), "") << "picture " << i << " after the window was hidden";
        std::this_thread::sleep_for(30ms);
    }
    ASSERT_TRUE(m_client->on_screen(kBar.x + 10, kBar.y + 10, kMagenta)) << "the stopped compositor still shows it";

    ASSERT_EQ(::kill(compositor, SIGCONT), 0);
    ASSERT_TRUE(m_client->on_screen(kBar.x + 10, kBar.y + 10, kXcompmgrFill));
    EXPECT_EQ(grab_until_matching(*whole, under_the_bar(desktop)), "");
}

INSTANTIATE_TEST_SUITE_P(X11Capture, X11HiddenOwnWindowTest, ::testing::Values(kComposited), desktop_name);

// The annotation overlay over our bar: when the server gives a window a new pixmap (it is mapped,
// or it grows) the pixmap starts as a copy of the screen there, the bar included, and holds it
// until the overlay's page draws. Pictures never take the bar from that copy, whether the overlay
// lies above the bar or the bar was raised above it, and show the page's ink once it has drawn.
constexpr unsigned kOverlayHeight = 700;

struct OverlayCase {
    const char* name;
    unsigned first_height;  // the overlay's height when it is mapped; then it grows over the bar
    bool raise_bar;         // kept above other windows, as the shell asks for its bar
};

void PrintTo(const OverlayCase& overlay, std::ostream* out) { *out << overlay.name; }

std::string overlay_case_name(const ::testing::TestParamInfo<OverlayCase>& param_info) {
    return param_info.param.name;
}

class X11OverlayOverOwnWindowTest : public WithClientAndCapture<X11CaptureTestBase>,
                                    public ::testing::WithParamInterface<OverlayCase> {
protected:
    XvfbOptions xvfb_options() const override {
        return {.window_manager = WindowManager::Openbox, .compositor = Compositor::Xcompmgr};
    }
};

TEST_P(X11OverlayOverOwnWindowTest, ThePicturesNeverTakeTheBarFromTheOverlaysFirstPixmap) {
    m_client->set_desktop(Fill::Solid, kDesktop, Background::RootOnly);
    ASSERT_TRUE(m_client->on_screen(10, 10, kXcompmgrFill)) << "the desktop is not painted";
    const Window bar = m_client->create(own(kBar));
    ASSERT_TRUE(m_client->on_screen(kBar.x + 10, kBar.y + 10, kMagenta));
    const auto desktop = [](int, int) { return kXcompmgrFill; };
    auto whole = open_or_fail(m_capture->open_display_grabber({0, 0, 1280, 720}));
    ASSERT_TRUE(whole);
    ASSERT_EQ(grab_until_matching(*whole, under_the_bar(desktop)), "");

    // Transparent but for ink over (320…959, 175…524) once drawn, which covers most of the bar.
    // Short of the screen's height: Openbox would keep a full-screen one above the bar.
    WindowSpec overlay{.width = 1280,
                       .height = GetParam().first_height,
                       .title = platform::kAnnotationWindowTitle,
                       .pid = kOwnPid,
                       .fill = Fill::Ink,
                       .unpainted = true};
    const Window window = m_client->create(overlay);
    if (overlay.height < kOverlayHeight) {
        m_client->draw(window, overlay);
        BgraView frame;
        ASSERT_EQ(whole->grab(frame), GrabStatus::Frame);
        XResizeWindow(m_client->display(), window, 1280, kOverlayHeight);
        m_client->sync();
        ASSERT_TRUE(test::wait_until([&] {
            XWindowAttributes attributes;
            return XGetWindowAttributes(m_client->display(), window, &attributes) &&
                   attributes.height == int(kOverlayHeight);
        }));
    }
    if (GetParam().raise_bar) m_client->keep_above(bar);
    // The screen shows the bar, from the copy or from the bar itself (a part that grew holds
    // whatever the frame put there).
    if (overlay.height == kOverlayHeight || GetParam().raise_bar) {
        ASSERT_TRUE(m_client->on_screen(kBar.x + 10, kBar.y + 10, kMagenta));
    }
    for (int i = 0; i < 20; ++i) {
        BgraView frame;
        ASSERT_EQ(whole->grab(frame), GrabStatus::Frame);
        EXPECT_EQ(mismatches(frame, under_the_bar(desktop)), "") << "picture " << i << " before the overlay drew";
        std::this_thread::sleep_for(30ms);
    }

    overlay.height = kOverlayHeight;
    m_client->draw(window, overlay);
    ASSERT_TRUE(m_client->on_screen(700, 400, kInk));
    // Stacked as the case says.
    ASSERT_TRUE(m_client->on_screen(450, 275, GetParam().raise_bar ? kMagenta : kInk));
    EXPECT_EQ(grab_until_matching(*whole, {{450, 275, kInk, "the ink over the bar's place"},
                                           {310, 275, kXcompmgrFill, "beside the ink, under the bar"},
                                           {599, 349, kInk, "the ink under the bar's last pixel"},
                                           {700, 400, kInk, "the ink away from the bar"},
                                           {100, 100, kXcompmgrFill, "the desktop through the overlay"}}),
              "");
}

INSTANTIATE_TEST_SUITE_P(X11Capture, X11OverlayOverOwnWindowTest,
                         ::testing::Values(OverlayCase{"MappedOverTheBar", kOverlayHeight, false},
                                           OverlayCase{"MappedThenTheBarRaised", kOverlayHeight, true},
                                           OverlayCase{"GrownOverTheBar", 180, false},
                                           OverlayCase{"GrownThenTheBarRaised", 180, true}),
                         overlay_case_name);

// A pattern on the desktop that no wallpaper property names: only the screen shows it, as it
// shows the wallpaper a compositor paints itself. Without a compositor, because xcompmgr would
// paint its plain fill instead.
class X11DesktopMemoryTest : public X11DesktopBehindOwnWindowsTest {};

TEST_P(X11DesktopMemoryTest, WithoutAWallpaperWhatTheDesktopLastShowedFillsWhereOurWindowCame) {
    m_client->set_desktop(Fill::Pattern, 0x32, Background::RootOnly);
    const auto desktop = [](int x, int y) { return pattern(0x32, x, y); };
    ASSERT_TRUE(m_client->on_screen(kBar.x + 7, kBar.y + 5, desktop(kBar.x + 7, kBar.y + 5)))
        << "the desktop is not painted";
    auto whole = grabber();
    ASSERT_TRUE(whole);
    // Pictures at a recording's pace, enough for every band of the area to be seen a few times.
    for (int i = 0; i < 4 * DesktopMemory::kBands; ++i) {
        BgraView frame;
        ASSERT_EQ(whole->grab(frame), GrabStatus::Frame);
        std::this_thread::sleep_for(30ms);
    }

    const Window bar = m_client->create(own(kBar));
    ASSERT_TRUE(m_client->on_screen(kBar.x + 10, kBar.y + 10, kMagenta));
    EXPECT_EQ(grab_until_matching(*whole, under_the_bar(desktop)), "");

    // Moved within what it covered and what was seen around it.
    XMoveWindow(m_client->display(), bar, kBar.x + 100, kBar.y + 60);
    m_client->sync();
    ASSERT_TRUE(m_client->on_screen(kBar.x + int(kBar.width) + 90, kBar.y + int(kBar.height) + 50, kMagenta));
    auto moved = under_the_bar(desktop, 100, 60);
    // Where it was shows the desktop as the screen does.
    moved.push_back({uint32_t(kBar.x + 5), uint32_t(kBar.y + 5), desktop(kBar.x + 5, kBar.y + 5), "where it was"});
    EXPECT_EQ(grab_until_matching(*whole, moved), "");
}

INSTANTIATE_TEST_SUITE_P(X11Capture, X11DesktopMemoryTest,
                         ::testing::Values(kBareDesktop, Desktop{"Openbox", WindowManager::Openbox, Compositor{}}),
                         desktop_name);

}  // namespace
}  // namespace vornel::platform::x11
