/*
 * Tests screen and window capture on a private X server, from listing windows to the stream of
 * encoder frames. Test clients create windows with known colours or position-dependent patterns,
 * and grabbed pictures are probed at chosen pixels, so a wrong offset, a missing window or a
 * visible pointer shows up as a wrong colour. The window tests cover listing with a window
 * manager, without one, and with stale properties left behind. The grab tests run on a bare and on
 * a composited desktop, because what lies under the recorder's own windows must be found on both.
 * The stream tests check cropping and the ways a stream ends.
 */
#include "platform/linux/x11_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/recorder/capture_sources.h"
#include "core/recorder/capture_stream.h"
#include "platform/linux/x11_displays.h"
#include "platform/windows.h"
#include "support/xvfb.h"
#include "x11_fixtures.h"
// Last: the X headers define macros such as None.
#include "platform/linux/x11_window_props.h"

namespace vornel::platform::x11 {
namespace {

using namespace std::chrono_literals;
using namespace fixtures;

// Opening must fail at once with the text meant for the user, not later at the first grab.
TEST(X11CaptureNoServer, OpenFailsWithAClearText) {
    test::ScopedEnv no_display("DISPLAY", nullptr);
    auto capture = X11ScreenCapture::open();
    ASSERT_FALSE(capture.ok());
    EXPECT_EQ(capture.error(), kScreenUnreadable);
}

// ---------------------------------------------------------------------------------------------
// Windows

class X11CaptureOpenboxTest : public X11CaptureTestBase {
protected:
    XvfbOptions xvfb_options() const override { return {.window_manager = WindowManager::Openbox}; }
};

// Every window but the editor breaks one condition for being offered as a source: too narrow, our
// own process, our window class, a dock, no title, unmanaged, or unmapped. The backend still lists
// those that the window manager handles; the choice among them is made by list_capture_sources.
TEST_F(X11CaptureOpenboxTest, ListsManagedWindowsFrontFirstAndOffersTheRightOnes) {
    TestClient client;
    const Window editor = client.create(
        {.x = 40, .y = 60, .width = 200, .height = 150, .title = "Editor", .app = "Gedit", .pid = kOtherPid});
    const Window narrow = client.create(
        {.x = 300, .y = 60, .width = 95, .height = 400, .title = "Narrow", .app = "Tool", .pid = kOtherPid});
    const Window own = client.create({.x = 500, .y = 60, .title = "Vornel 录制", .app = "Vornel", .pid = kOwnPid});
    // The desktop program's library, as the command line sees it.
    const Window other_vornel = client.create(
        {.x = 700, .y = 60, .title = "Vornel", .app = platform::kShellWindowClass, .pid = kOtherPid});
    const Window dock = client.create({.x = 0,
                                       .y = 600,
                                       .width = 400,
                                       .height = 100,
                                       .title = "Panel",
                                       .pid = kOtherPid,
                                       .type = "_NET_WM_WINDOW_TYPE_DOCK"});
    const Window untitled = client.create({.x = 700, .y = 300, .pid = kOtherPid});
    const Window popup =
        client.create({.x = 900, .y = 60, .title = "Menu", .pid = kOtherPid, .override_redirect = true});
    // Created but never mapped, so openbox has nothing to manage and it must not appear in the
    // listing.
    const Window unmapped = client.create({.x = 900, .y = 300, .title = "Later", .pid = kOtherPid, .map = false});
    auto capture = open_capture();
    ASSERT_TRUE(capture);

    // Lives outside the wait so that the last listing can be examined afterwards. A failed call
    // leaves the previous one in place.
    std::vector<WindowInfo> windows;
    // Openbox takes over new windows in its own time, so the listing is repeated until all six
    // managed ones are present.
    ASSERT_TRUE(test::wait_until([&] {
        auto listed = capture->windows();
        if (listed) windows = *listed;
        return find_window(windows, editor) && find_window(windows, narrow) && find_window(windows, own) &&
               find_window(windows, other_vornel) && find_window(windows, dock) && find_window(windows, untitled);
    })) << "openbox did not list the windows";
    EXPECT_FALSE(find_window(windows, popup)) << "a window manager does not manage override-redirect windows";
    EXPECT_FALSE(find_window(windows, unmapped));

    const WindowInfo& info = *find_window(windows, editor);
    EXPECT_EQ(info.title, "Editor");
    EXPECT_EQ(info.app_name, "Gedit");
    EXPECT_EQ(std::tuple(info.x, info.y, info.width, info.height), std::tuple(40, 60, 200u, 150u));
    EXPECT_EQ(info.pid, kOtherPid);
    EXPECT_TRUE(info.normal);
    EXPECT_TRUE(info.viewable);
    // The dock is listed but marked as not normal by its window type, which is what later keeps it
    // from being offered.
    EXPECT_FALSE(find_window(windows, dock)->normal);
    EXPECT_EQ(find_window(windows, own)->pid, kOwnPid);

    // Mapped one after the other, each on top of the one before.
    std::vector<Window> order;
    // Only three windows are compared, which keeps the check on stacking apart from the dock and
    // the others.
    for (const WindowInfo& window : windows)
        if (window.id == editor || window.id == narrow || window.id == own) order.push_back(window.id);
    EXPECT_EQ(order, (std::vector<Window>{own, narrow, editor}));

    auto displays = X11Displays::open();
    ASSERT_TRUE(displays.ok()) << displays.error();
    // Seven windows with a picture or a list entry of their own come down to one here, the editor,
    // placed after the display.
    auto sources = recorder::list_capture_sources(**displays, *capture);
    ASSERT_TRUE(sources.ok()) << sources.error();
    std::vector<std::string> listed;
    // Flattens each source into one line of text, so that a mismatch prints the whole list.
    for (const recorder::CaptureSource& source : *sources)
        listed.push_back(source.id + " " + source.title + " " + std::to_string(source.width) + "x" +
                         std::to_string(source.height) + (source.is_primary ? " primary" : ""));
    auto first_display = (*displays)->list();
    ASSERT_TRUE(first_display.ok());
    EXPECT_EQ(listed, (std::vector<std::string>{
                          "display:" + std::to_string(first_display->front().id) + " 显示器 1 1280x720 primary",
                          "window:" + std::to_string(editor) + " Gedit — Editor 200x150",
                      }));
}

class X11CaptureBareTest : public X11CaptureTestBase {};

// Without a live window manager the listing has to come from the server's own top-level windows.
// The same check runs twice, with no properties at all and with those of a dead manager, and then
// a working manager's list is put in place to show that it takes over.
TEST_F(X11CaptureBareTest, WithoutAWindowManagerListsTheViewableTopLevels) {
    TestClient client;
    const Window plain = client.create({.x = 10, .y = 10, .title = "Plain", .app = "Xterm", .pid = kOtherPid});
    const Window popup =
        client.create({.x = 300, .y = 10, .title = "Menu", .pid = kOtherPid, .override_redirect = true});
    // Serves as bait below: the stale list names this window only, so believing that list would
    // show it and lose the other two.
    const Window unmapped = client.create({.x = 600, .y = 10, .title = "Later", .map = false});
    auto capture = open_capture();
    ASSERT_TRUE(capture);

    // The popup is expected here, unlike under openbox: it is a viewable top-level window, but
    // override-redirect keeps it from being normal.
    const auto check = [&](const char* situation) {
        auto windows = capture->windows();
        ASSERT_TRUE(windows.ok()) << windows.error();
        ASSERT_TRUE(find_window(*windows, plain)) << situation;
        EXPECT_TRUE(find_window(*windows, plain)->normal) << situation;
        EXPECT_EQ(find_window(*windows, plain)->title, "Plain") << situation;
        ASSERT_TRUE(find_window(*windows, popup)) << situation;
        EXPECT_FALSE(find_window(*windows, popup)->normal) << situation;
        EXPECT_FALSE(find_window(*windows, unmapped)) << situation;
        // The popup was mapped last: it is in front.
        EXPECT_EQ(windows->front().id, popup) << situation;
    };
    check("no window manager ever");

    // A window manager that was killed leaves its properties on the root; its check window is gone.
    const Window gone = client.create({.map = false});
    client.set_longs(client.root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {long(gone)});
    client.set_longs(client.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW, {long(unmapped)});
    XDestroyWindow(client.display(), gone);
    client.sync();
    check("a killed window manager's properties");

    // A running manager whose list still names a window that has been destroyed.
    const Window check_window = client.create({.map = false});
    client.set_longs(check_window, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {long(check_window)});
    client.set_longs(client.root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {long(check_window)});
    const Window destroyed = client.create({.title = "Destroyed", .map = false});
    // The popup is left out on purpose: now that the list counts, it must disappear from the
    // result although it is still on the screen.
    client.set_longs(client.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW, {long(plain), long(destroyed)});
    XDestroyWindow(client.display(), destroyed);
    client.sync();
    auto windows = capture->windows();
    ASSERT_TRUE(windows.ok()) << windows.error();
    // The destroyed window is passed over without failing the whole call, leaving one entry out of
    // the two named.
    ASSERT_EQ(windows->size(), 1u);
    EXPECT_EQ(windows->front().id, plain);
}

// ---------------------------------------------------------------------------------------------
// Display and window pictures, with and without a window manager and compositor

class X11CaptureGrabTest : public X11DesktopTest {
protected:
    std::vector<std::pair<std::string, std::string>> programs_needed() const override {
        return {{"xdotool", "xdotool"}};
    }
};

// The pointer is parked on the window so that one drawn into the picture would spoil the probes at
// and beside its tip.
TEST_P(X11CaptureGrabTest, ADisplayFrameIsTheScreenWithoutThePointer) {
    TestClient client;
    client.create(pattern_window("Pattern", 100, 80, 300, 200, 0x11));
    ASSERT_TRUE(test::xdotool({"mousemove", "250", "180"}).ok());
    auto capture = open_capture();
    ASSERT_TRUE(capture);
    auto grabber = open_or_fail(capture->open_display_grabber({0, 0, 1280, 720}));
    ASSERT_TRUE(grabber);
    // Screen positions against positions within the pattern: the window starts at (100, 80), so
    // screen (399, 279) is its pixel (299, 199), the last of 300 × 200.
    const std::vector<Probe> probes = {
        {100, 80, pattern(0x11, 0, 0), "window's first pixel"},
        {399, 279, pattern(0x11, 299, 199), "window's last pixel"},
        {250, 180, pattern(0x11, 150, 100), "under the pointer"},
        {252, 183, pattern(0x11, 152, 103), "beside the pointer's tip"},
    };
    // Grabs repeatedly until every probe matches, and gives an empty text on success; otherwise
    // the text says what differed.
    EXPECT_EQ(grab_until_matching(*grabber, probes), "");
    BgraView frame;
    ASSERT_EQ(grabber->grab(frame), GrabStatus::Frame);
    EXPECT_EQ(std::tuple(frame.width, frame.height), std::tuple(1280u, 720u));
    // At least 5120 bytes: a row may carry padding, so readers must step by bytes_per_row and not
    // by the width.
    EXPECT_GE(frame.bytes_per_row, 1280u * 4);

    // 1000 + 281 = 1281, one pixel past the 1280 wide screen, which must be refused when opening
    // and not cut down silently.
    auto outside = capture->open_display_grabber({1000, 0, 281, 720});
    ASSERT_FALSE(outside.ok());
    EXPECT_EQ(outside.error(), "录制区域超出屏幕范围");
}

// Our own windows are replaced by what lies under them, with one exception made by title: the
// annotation overlay, which belongs in the recording. The steps check this for a window that
// stays, moves, appears later and is renamed, all with the same grabber.
TEST_P(X11CaptureGrabTest, OwnWindowsAreLeftOutButTheAnnotationOverlayIsNot) {
    TestClient client;
    client.set_desktop(Fill::Solid, kDesktop, Background::Published);
    // Another program's window, with one of ours over its corner and reaching onto the desktop,
    // and the annotation overlay over its middle.
    client.create(pattern_window("Document", 100, 100, 400, 300, 0x22));
    // Spans x 400 to 599 and y 350 to 449, while the document ends at (499, 399). One window thus
    // hides both document and desktop, and each part has to be restored from its own source.
    const Window bar = client.create(
        {.x = 400, .y = 350, .width = 200, .height = 100, .title = "Vornel 录制", .pid = kOwnPid, .colour = kMagenta});
    client.create({.x = 150,
                   .y = 150,
                   .width = 50,
                   .height = 50,
                   .title = platform::kAnnotationWindowTitle,
                   .pid = kOwnPid,
                   .colour = kCyan});
    // Proves that the windows really are on the screen; otherwise the probes below could match
    // simply because nothing had been covered yet.
    ASSERT_TRUE(client.on_screen(450, 370, kMagenta));
    ASSERT_TRUE(client.on_screen(550, 370, kMagenta));
    ASSERT_TRUE(client.on_screen(175, 175, kCyan));
    auto capture = open_capture();
    ASSERT_TRUE(capture);
    auto grabber = open_or_fail(capture->open_display_grabber({0, 0, 1280, 720}));
    ASSERT_TRUE(grabber);
    // Each expected value is the pattern at the screen position less the document's origin: (450,
    // 370) less (100, 100) is (350, 270).
    EXPECT_EQ(grab_until_matching(*grabber, {{450, 370, pattern(0x22, 350, 270), "the document under our window"},
                                             {499, 399, pattern(0x22, 399, 299), "the document's last pixel"},
                                             {550, 370, kDesktop, "the desktop under our window"},
                                             {599, 449, kDesktop, "the desktop under our window's last pixel"},
                                             {175, 175, kCyan, "the annotation overlay"},
                                             {300, 300, pattern(0x22, 200, 200), "the document elsewhere"}}),
              "");

    // Followed as it moves: where it was shows what it covered, where it is now shows beneath it.
    XMoveWindow(client.display(), bar, 120, 300);
    client.sync();
    ASSERT_TRUE(client.on_screen(130, 310, kMagenta));
    EXPECT_EQ(grab_until_matching(*grabber, {{450, 370, pattern(0x22, 350, 270), "where our window was"},
                                             {130, 310, pattern(0x22, 30, 210), "where it is now"},
                                             {319, 399, pattern(0x22, 219, 299), "its last pixel"}}),
              "");

    // One that appears while the capture runs is left out as well.
    client.create(
        {.x = 300, .y = 200, .width = 60, .height = 60, .title = "Vornel 摄像头", .pid = kOwnPid, .colour = kMagenta});
    ASSERT_TRUE(client.on_screen(300, 200, kMagenta));
    EXPECT_EQ(grab_until_matching(*grabber, {{300, 200, pattern(0x22, 200, 100), "under the new window"},
                                             {359, 259, pattern(0x22, 259, 159), "under its last pixel"}}),
              "");

    // Renamed to the overlay's title, it is kept.
    client.set_text(bar, "_NET_WM_NAME", platform::kAnnotationWindowTitle);
    EXPECT_EQ(grab_until_matching(*grabber, {{130, 310, kMagenta, "the renamed window"}}), "");
}

// Follows one window through being covered, resized, hidden and destroyed. The grabber has to tell
// a window that is hidden for now from one that is gone, since only the latter ends a recording.
TEST_P(X11CaptureGrabTest, AWindowRecordsItsOwnContentWhenCoveredUntilItCloses) {
    TestClient client;
    const Window document = client.create(pattern_window("Document", 100, 100, 300, 200, 0x33));
    auto capture = open_capture();
    ASSERT_TRUE(capture);
    auto grabber = open_or_fail(capture->open_window_grabber(uint32_t(document)));
    ASSERT_TRUE(grabber);
    client.create(
        {.x = 150, .y = 150, .width = 200, .height = 100, .title = "Cover", .pid = kOtherPid, .colour = kMagenta});
    // Makes sure that the cover is drawn over the document before the grab is judged.
    ASSERT_TRUE(client.on_screen(200, 175, kMagenta));
    // Probes count from the window's corner, not the screen's: (100, 75) is screen (200, 175), in
    // the middle of the cover.
    EXPECT_EQ(grab_until_matching(*grabber, {{0, 0, pattern(0x33, 0, 0), "first pixel"},
                                             {100, 75, pattern(0x33, 100, 75), "under the cover"},
                                             {299, 199, pattern(0x33, 299, 199), "last pixel"}}),
              "");
    BgraView frame;
    ASSERT_EQ(grabber->grab(frame), GrabStatus::Frame);
    EXPECT_EQ(std::tuple(frame.width, frame.height), std::tuple(300u, 200u));

    // A resized window gives pictures of its new size.
    XResizeWindow(client.display(), document, 120, 90);
    client.sync();
    // Pictures of the old size may still come for a moment after the resize, so the wait is for
    // the new width and not just for a frame.
    EXPECT_TRUE(test::wait_until([&] { return grabber->grab(frame) == GrabStatus::Frame && frame.width == 120; }));
    EXPECT_EQ(std::tuple(frame.width, frame.height), std::tuple(120u, 90u));

    // Hidden: no pictures, but not the end either.
    XUnmapWindow(client.display(), document);
    client.sync();
    // The window still exists and could be mapped again, hence NoPicture and not SourceGone.
    EXPECT_TRUE(test::wait_until([&] { return grabber->grab(frame) == GrabStatus::NoPicture; }));

    XDestroyWindow(client.display(), document);
    client.sync();
    EXPECT_TRUE(test::wait_until([&] { return grabber->grab(frame) == GrabStatus::SourceGone; }));
}

// Runs each grab test on both desktops, as a compositor changes how the contents of covered
// windows reach the screen.
INSTANTIATE_TEST_SUITE_P(X11Capture, X11CaptureGrabTest, ::testing::Values(kBareDesktop, kComposited), desktop_name);

class X11CaptureCompositedTest : public X11CaptureTestBase {
protected:
    // A transparent overlay needs a compositor: without one the server would show the overlay's
    // pixels unblended.
    XvfbOptions xvfb_options() const override {
        return {.window_manager = WindowManager::Openbox, .compositor = Compositor::Xcompmgr};
    }
};

// Three layers over the same square: the document, our window, and the transparent overlay with
// ink in its middle. Taking out the middle layer must bring back the document where the overlay is
// clear and leave the ink where it is drawn.
TEST_F(X11CaptureCompositedTest, TheOverlaysInkIsKeptOverWhatOurWindowCovered) {
    TestClient client;
    client.create(pattern_window("Document", 0, 0, 600, 400, 0x44));
    client.create(
        {.x = 100, .y = 100, .width = 200, .height = 200, .title = "Vornel 录制", .pid = kOwnPid, .colour = kMagenta});
    // Over everything: transparent, with ink over (150…249, 150…249).
    client.create({.x = 100,
                   .y = 100,
                   .width = 200,
                   .height = 200,
                   .title = platform::kAnnotationWindowTitle,
                   .pid = kOwnPid,
                   .fill = Fill::Ink});
    // Magenta at (120, 120) shows that the compositor is blending, since our window is seen
    // through the overlay there.
    ASSERT_TRUE(client.on_screen(120, 120, kMagenta));
    ASSERT_TRUE(client.on_screen(200, 200, kInk));
    auto capture = open_capture();
    ASSERT_TRUE(capture);
    auto grabber = open_or_fail(capture->open_display_grabber({0, 0, 1280, 720}));
    ASSERT_TRUE(grabber);
    // (299, 299) is the last pixel shared by our window and the overlay, so a rectangle one pixel
    // short would leave magenta behind.
    EXPECT_EQ(grab_until_matching(*grabber, {{120, 120, pattern(0x44, 120, 120), "through the transparent overlay"},
                                             {200, 200, kInk, "the ink"},
                                             {299, 299, pattern(0x44, 299, 299), "the corner"}}),
              "");
}

// ---------------------------------------------------------------------------------------------
// The capture stream on the X server

class X11CaptureStreamTest : public WithClientAndCapture<X11CaptureTestBase> {
protected:
    void SetUp() override {
        WithClientAndCapture::SetUp();
        // The base may have skipped or failed, in which case there is no server to open displays
        // on.
        if (IsSkipped() || HasFatalFailure()) return;
        auto displays = X11Displays::open();
        ASSERT_TRUE(displays.ok()) << displays.error();
        m_displays = std::move(displays).value();
        auto list = m_displays->list();
        ASSERT_TRUE(list.ok());
        // The server assigns this id, so tests build their source name from it instead of using a
        // fixed one.
        m_display_id = list->front().id;
    }

    // Takes the same "display:<id>" and "window:<id>" names that the source list gives out.
    // Without a crop the whole source is recorded.
    Result<CaptureHandle> start(const std::string& source, std::optional<recorder::CropRect> crop = std::nullopt) {
        recorder::CaptureRequest request;
        request.source_id = source;
        request.fps = 30;
        request.crop = crop;
        return recorder::start_capture(*m_capture, *m_displays, request);
    }

    // Receives until the channel is closed and drained.
    static void drain(recorder::FrameChannel& frames) {
        while (!frames.finished()) (void)frames.recv_until(std::chrono::steady_clock::now() + 100ms);
    }

    std::unique_ptr<X11Displays> m_displays;
    uint32_t m_display_id = 0;
};

// The odd size is deliberate: the rectangle is reported as asked, 101 × 51, while the encoded
// picture is brought down to even sides, 100 × 50.
TEST_F(X11CaptureStreamTest, ACropRecordsExactlyThatRectangle) {
    m_client->create(pattern_window("Pattern", 0, 0, 640, 480, 0x55));
    auto handle = start("display:" + std::to_string(m_display_id), recorder::CropRect{120, 90, 101, 51});
    ASSERT_TRUE(handle.ok()) << handle.error();
    EXPECT_EQ(
        std::tuple(handle->ready.rect.x, handle->ready.rect.y, handle->ready.rect.width, handle->ready.rect.height),
        std::tuple(120.0, 90.0, 101.0, 51.0));
    EXPECT_EQ(std::pair(handle->ready.pixel_width, handle->ready.pixel_height), std::pair(100u, 50u));
    auto frame = handle->frames->recv_until(std::chrono::steady_clock::now() + 10s);
    // One frame is enough, so the stream is stopped before the checks, which may leave the test
    // early.
    handle->stop();
    ASSERT_TRUE(frame);
    ASSERT_EQ(std::tuple(frame->width, frame->height), std::tuple(100u, 50u));
    // The frame made of exactly that rectangle of the pattern.
    recorder::VideoFrame expected{std::vector<uint8_t>(101 * 51 * 4), 101, 51, 101 * 4};
    for (uint32_t y = 0; y < 51; ++y) {
        for (uint32_t x = 0; x < 101; ++x) {
            // The pattern's window sits at (0, 0), so screen and pattern positions are equal and
            // the crop's origin is simply added.
            const Rgb colour = pattern(0x55, int(120 + x), int(90 + y));
            uint8_t* p = &expected.pixels[size_t(y) * expected.bytes_per_row + x * 4];
            // Blue, green, red, then opaque alpha: a colour of 0x112233 is stored as 33 22 11 FF.
            p[0] = uint8_t(colour), p[1] = uint8_t(colour >> 8), p[2] = uint8_t(colour >> 16), p[3] = 0xFF;
        }
    }
    // Sends the expected picture through the same conversion as the captured one, so the planes
    // can be compared exactly, with no tolerance for scaling or colour rounding. A crop that is
    // one pixel off changes the pattern and fails.
    EXPECT_TRUE(frame->planes == recorder::encoder_frame(expected.view(), {100, 50}).planes);
    drain(*handle->frames);
}

// Stops right after the start without taking a frame, so the end must not depend on the receiver
// having read one.
TEST_F(X11CaptureStreamTest, StopEndsTheStream) {
    auto handle = start("display:" + std::to_string(m_display_id));
    ASSERT_TRUE(handle.ok()) << handle.error();
    EXPECT_EQ(std::pair(handle->ready.pixel_width, handle->ready.pixel_height), std::pair(1280u, 720u));
    handle->stop();
    // Returns only when the channel is closed and empty; frames queued before the stop are taken
    // out and thrown away.
    drain(*handle->frames);
    EXPECT_TRUE(handle->frames->finished());
}

// stop() is never called here: the window's destruction alone has to close the channel, or the
// drain below would not return.
TEST_F(X11CaptureStreamTest, AClosedWindowEndsTheStream) {
    const Window window = m_client->create(pattern_window("Closing", 10, 10, 320, 240, 0x66));
    auto handle = start("window:" + std::to_string(window));
    ASSERT_TRUE(handle.ok()) << handle.error();
    EXPECT_EQ(std::pair(handle->ready.pixel_width, handle->ready.pixel_height), std::pair(320u, 240u));
    XDestroyWindow(m_client->display(), window);
    // Pushes the destroy request through to the server; left in the client's buffer, it would not
    // reach the capture.
    m_client->sync();
    drain(*handle->frames);
    EXPECT_TRUE(handle->frames->finished());
}

}  // namespace
}  // namespace vornel::platform::x11
