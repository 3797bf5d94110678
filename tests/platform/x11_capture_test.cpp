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
// Last: the X headers define macros such as None.
#include "platform/linux/x11_window_props.h"

namespace vornel::platform::x11 {
namespace {

using namespace std::chrono_literals;
using recorder::CaptureHandle;
using recorder::BgraView;
using test::Compositor;
using test::WindowManager;
using test::XvfbOptions;

// 0x00RRGGBB, as the 24-bit visual and a frame's first three bytes hold it.
using Rgb = uint32_t;
constexpr Rgb kMagenta = 0xFF00FF;
constexpr Rgb kCyan = 0x00FFFF;
constexpr Rgb kGrey = 0x808080;
constexpr Rgb kDesktop = 0x205020;
constexpr Rgb kInk = 0x00FF00;

// Every pixel of a pattern window tells where in the window it is: red = the window's tag,
// green = y mod 256, blue = x mod 256.
Rgb pattern(uint8_t tag, int x, int y) { return Rgb(tag) << 16 | Rgb(y & 0xFF) << 8 | Rgb(x & 0xFF); }

Rgb pixel_at(const BgraView& frame, uint32_t x, uint32_t y) {
    const uint8_t* p = frame.pixels + size_t(y) * frame.bytes_per_row + size_t(x) * 4;
    return Rgb(p[0]) | Rgb(p[1]) << 8 | Rgb(p[2]) << 16;
}

std::string hex(Rgb colour) {
    std::ostringstream out;
    out << "#" << std::hex << colour;
    return out.str();
}

// A point of a frame and the colour it must have.
struct Probe {
    uint32_t x;
    uint32_t y;
    Rgb expected;
    const char* what;
};

// The probes a frame fails, described; empty when it passes them all.
std::string mismatches(const BgraView& frame, const std::vector<Probe>& probes) {
    std::string out;
    for (const Probe& probe : probes) {
        if (probe.x >= frame.width || probe.y >= frame.height) {
            out += std::string(probe.what) + ": outside the frame; ";
            continue;
        }
        const Rgb actual = pixel_at(frame, probe.x, probe.y);
        if (actual != probe.expected)
            out += std::string(probe.what) + " at " + std::to_string(probe.x) + "," + std::to_string(probe.y) + ": " +
                   hex(actual) + " instead of " + hex(probe.expected) + "; ";
    }
    return out;
}

// Grabs until a frame passes the probes (windows and compositors draw when they get to it);
// the last frame's mismatches otherwise.
std::string grab_until_matching(FrameGrabber& grabber, const std::vector<Probe>& probes) {
    std::string failures = "no frame";
    test::wait_until([&] {
        BgraView frame;
        if (grabber.grab(frame) != GrabStatus::Frame) return false;
        failures = mismatches(frame, probes);
        return failures.empty();
    });
    return failures;
}

enum class Fill { Pattern, Solid, Ink };

struct WindowSpec {
    int x = 0;
    int y = 0;
    unsigned width = 200;
    unsigned height = 200;
    std::string title;
    std::string app;
    uint32_t pid = 0;  // 0: no _NET_WM_PID
    Fill fill = Fill::Solid;
    Rgb colour = kGrey;          // Solid; the pattern's tag for Pattern
    const char* type = nullptr;  // a _NET_WM_WINDOW_TYPE_… name
    bool override_redirect = false;
    bool map = true;
};

// An X client of the test's own that makes windows like applications do. Their content is a
// background pixmap, so the server paints exposed parts itself. Windows with pid = getpid()
// count as this process's own.
class TestClient {
public:
    TestClient() {
        auto connection = Connection::open();
        EXPECT_TRUE(connection.ok());
        if (connection) m_connection = std::move(connection).value();
    }

    Display* display() const { return m_connection->display(); }
    Window root() const { return m_connection->root(); }

    Window create(const WindowSpec& wanted) {
        Display* d = display();
        const int screen = DefaultScreen(d);
        XSetWindowAttributes attributes{};
        unsigned long mask = CWBackPixmap | CWOverrideRedirect | CWBorderPixel;
        attributes.override_redirect = wanted.override_redirect;
        Visual* visual = DefaultVisual(d, screen);
        int depth = DefaultDepth(d, screen);
        if (wanted.fill == Fill::Ink) {
            // A translucent overlay: transparent but for an ink square in its middle.
            XVisualInfo info;
            EXPECT_TRUE(XMatchVisualInfo(d, screen, 32, TrueColor, &info)) << "no 32-bit visual";
            visual = info.visual;
            depth = 32;
            attributes.colormap = XCreateColormap(d, root(), visual, AllocNone);
            mask |= CWColormap;
        }
        attributes.background_pixmap = content(wanted, visual, depth);
        const Window window = XCreateWindow(d, root(), wanted.x, wanted.y, wanted.width, wanted.height, 0, depth, InputOutput,
                                            visual, mask, &attributes);
        set_properties(window, wanted);
        if (wanted.map) XMapWindow(d, window);
        XSync(d, False);
        if (wanted.map && !wanted.override_redirect) wait_viewable(window);
        return window;
    }

    void set_text(Window window, const char* property, const std::string& text) {
        XChangeProperty(display(), window, atom(property), atom("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
        XSync(display(), False);
    }

    void set_longs(Window window, const char* property, Atom type, const std::vector<long>& values) {
        XChangeProperty(display(), window, atom(property), type, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.data()), int(values.size()));
        XSync(display(), False);
    }

    // What a wallpaper setter does: the root's background and the property compositors read.
    void set_desktop(Rgb colour) {
        WindowSpec wanted;
        wanted.width = 64;
        wanted.height = 64;
        wanted.colour = colour;
        const Pixmap pixmap = content(wanted, DefaultVisual(display(), DefaultScreen(display())),
                                      DefaultDepth(display(), DefaultScreen(display())));
        XSetWindowBackgroundPixmap(display(), root(), pixmap);
        XClearWindow(display(), root());
        set_longs(root(), "_XROOTPMAP_ID", XA_PIXMAP, {long(pixmap)});
    }

    Atom atom(const char* name) { return XInternAtom(display(), name, False); }

    // Waits until the screen itself shows `colour` at (x, y): drawn, and composited when a
    // compositor runs. A check that something is absent from a frame means little before that.
    bool on_screen(int x, int y, Rgb colour) {
        return test::wait_until([&] {
            XImage* image = XGetImage(display(), root(), x, y, 1, 1, AllPlanes, ZPixmap);
            if (!image) return false;
            const Rgb actual = Rgb(XGetPixel(image, 0, 0)) & 0xFFFFFF;
            XDestroyImage(image);
            return actual == colour;
        });
    }

    void sync() { XSync(display(), False); }

private:
    Pixmap content(const WindowSpec& wanted, Visual* visual, int depth) {
        Display* d = display();
        std::vector<uint32_t> pixels(size_t(wanted.width) * wanted.height);
        for (unsigned y = 0; y < wanted.height; ++y) {
            for (unsigned x = 0; x < wanted.width; ++x) {
                uint32_t& pixel = pixels[size_t(y) * wanted.width + x];
                switch (wanted.fill) {
                    case Fill::Pattern: pixel = pattern(uint8_t(wanted.colour), int(x), int(y)); break;
                    case Fill::Solid: pixel = wanted.colour; break;
                    case Fill::Ink: {
                        const bool ink = x >= wanted.width / 4 && x < wanted.width * 3 / 4 && y >= wanted.height / 4 &&
                                         y < wanted.height * 3 / 4;
                        pixel = ink ? 0xFF000000 | kInk : 0;  // premultiplied
                        break;
                    }
                }
            }
        }
        const Pixmap pixmap = XCreatePixmap(d, root(), wanted.width, wanted.height, unsigned(depth));
        XImage* image = XCreateImage(d, visual, unsigned(depth), ZPixmap, 0, reinterpret_cast<char*>(pixels.data()),
                                     wanted.width, wanted.height, 32, 0);
        const GC gc = XCreateGC(d, pixmap, 0, nullptr);
        XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, wanted.width, wanted.height);
        image->data = nullptr;  // the vector's
        XDestroyImage(image);
        XFreeGC(d, gc);
        return pixmap;
    }

    void set_properties(Window window, const WindowSpec& wanted) {
        Display* d = display();
        if (!wanted.title.empty()) {
            set_text(window, "_NET_WM_NAME", wanted.title);
            set_text(window, "WM_NAME", wanted.title);
        }
        if (!wanted.app.empty()) {
            std::string instance = wanted.app;
            std::transform(instance.begin(), instance.end(), instance.begin(), ::tolower);
            XClassHint hint{instance.data(), const_cast<char*>(wanted.app.c_str())};
            XSetClassHint(d, window, &hint);
        }
        if (wanted.pid) set_longs(window, "_NET_WM_PID", XA_CARDINAL, {long(wanted.pid)});
        if (wanted.type) set_longs(window, "_NET_WM_WINDOW_TYPE", XA_ATOM, {long(atom(wanted.type))});
        // Where the test puts it, undecorated, so positions on the screen are known.
        XSizeHints hints{};
        hints.flags = USPosition | PPosition | USSize | PSize;
        hints.x = wanted.x;
        hints.y = wanted.y;
        hints.width = int(wanted.width);
        hints.height = int(wanted.height);
        XSetWMNormalHints(d, window, &hints);
        set_longs(window, "_MOTIF_WM_HINTS", atom("_MOTIF_WM_HINTS"), {2, 0, 0, 0, 0});
    }

    void wait_viewable(Window window) {
        auto asked = std::chrono::steady_clock::now();
        const bool viewable = test::wait_until([&] {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display(), window, &attributes) && attributes.map_state == IsViewable) return true;
            // Openbox drops the map requests that reach it while it is still starting up.
            if (std::chrono::steady_clock::now() - asked > 250ms) {
                XMapWindow(display(), window);
                XSync(display(), False);
                asked = std::chrono::steady_clock::now();
            }
            return false;
        });
        EXPECT_TRUE(viewable) << "window " << window << " was not mapped";
    }

    std::unique_ptr<Connection> m_connection;
};

const uint32_t kOwnPid = uint32_t(::getpid());
const uint32_t kOtherPid = uint32_t(::getppid());

std::unique_ptr<X11ScreenCapture> open_capture() {
    auto capture = X11ScreenCapture::open();
    EXPECT_TRUE(capture.ok()) << capture.error();
    return capture ? std::move(capture).value() : nullptr;
}

std::unique_ptr<FrameGrabber> open_or_fail(Result<std::unique_ptr<FrameGrabber>> grabber) {
    EXPECT_TRUE(grabber.ok()) << grabber.error();
    return grabber ? std::move(grabber).value() : nullptr;
}

const WindowInfo* find_window(const std::vector<WindowInfo>& windows, Window id) {
    auto it = std::find_if(windows.begin(), windows.end(), [id](const WindowInfo& w) { return w.id == id; });
    return it == windows.end() ? nullptr : &*it;
}

// The environment of an X11 desktop session, whatever the tests run in.
class X11CaptureTestBase : public test::XvfbTest {
protected:
    test::ScopedEnv m_smoke{"VORNEL_SMOKE_TEST", nullptr};
    test::ScopedEnv m_session{"XDG_SESSION_TYPE", "x11"};
    test::ScopedEnv m_wayland{"WAYLAND_DISPLAY", nullptr};
};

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

TEST_F(X11CaptureOpenboxTest, ListsManagedWindowsFrontFirstAndOffersTheRightOnes) {
    TestClient client;
    const Window editor = client.create(
        {.x = 40, .y = 60, .width = 200, .height = 150, .title = "Editor", .app = "Gedit", .pid = kOtherPid});
    const Window narrow = client.create(
        {.x = 300, .y = 60, .width = 95, .height = 400, .title = "Narrow", .app = "Tool", .pid = kOtherPid});
    const Window own = client.create({.x = 500, .y = 60, .title = "Vornel 录制", .app = "Vornel", .pid = kOwnPid});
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
    const Window unmapped = client.create({.x = 900, .y = 300, .title = "Later", .pid = kOtherPid, .map = false});
    auto capture = open_capture();
    ASSERT_TRUE(capture);

    std::vector<WindowInfo> windows;
    ASSERT_TRUE(test::wait_until([&] {
        auto listed = capture->windows();
        if (listed) windows = *listed;
        return find_window(windows, editor) && find_window(windows, narrow) && find_window(windows, own) &&
               find_window(windows, dock) && find_window(windows, untitled);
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
    EXPECT_FALSE(find_window(windows, dock)->normal);
    EXPECT_EQ(find_window(windows, own)->pid, kOwnPid);

    // Mapped one after the other, each on top of the one before.
    std::vector<Window> order;
    for (const WindowInfo& window : windows)
        if (window.id == editor || window.id == narrow || window.id == own) order.push_back(window.id);
    EXPECT_EQ(order, (std::vector<Window>{own, narrow, editor}));

    auto displays = X11Displays::open();
    ASSERT_TRUE(displays.ok()) << displays.error();
    auto sources = recorder::list_capture_sources(**displays, *capture);
    ASSERT_TRUE(sources.ok()) << sources.error();
    std::vector<std::string> listed;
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

TEST_F(X11CaptureBareTest, WithoutAWindowManagerListsTheViewableTopLevels) {
    TestClient client;
    const Window plain = client.create({.x = 10, .y = 10, .title = "Plain", .app = "Xterm", .pid = kOtherPid});
    const Window popup =
        client.create({.x = 300, .y = 10, .title = "Menu", .pid = kOtherPid, .override_redirect = true});
    const Window unmapped = client.create({.x = 600, .y = 10, .title = "Later", .map = false});
    auto capture = open_capture();
    ASSERT_TRUE(capture);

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
    client.set_longs(client.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW, {long(plain), long(destroyed)});
    XDestroyWindow(client.display(), destroyed);
    client.sync();
    auto windows = capture->windows();
    ASSERT_TRUE(windows.ok()) << windows.error();
    ASSERT_EQ(windows->size(), 1u);
    EXPECT_EQ(windows->front().id, plain);
}

// ---------------------------------------------------------------------------------------------
// Display and window pictures, with and without a window manager and compositor

struct Desktop {
    const char* name;
    WindowManager window_manager;
    Compositor compositor;
};

void PrintTo(const Desktop& desktop, std::ostream* out) { *out << desktop.name; }

class X11CaptureGrabTest : public X11CaptureTestBase, public ::testing::WithParamInterface<Desktop> {
protected:
    XvfbOptions xvfb_options() const override {
        return {.window_manager = GetParam().window_manager, .compositor = GetParam().compositor};
    }
    std::vector<std::pair<std::string, std::string>> programs_needed() const override {
        return {{"xdotool", "xdotool"}};
    }
};

TEST_P(X11CaptureGrabTest, ADisplayFrameIsTheScreenWithoutThePointer) {
    TestClient client;
    client.create({.x = 100,
                   .y = 80,
                   .width = 300,
                   .height = 200,
                   .title = "Pattern",
                   .pid = kOtherPid,
                   .fill = Fill::Pattern,
                   .colour = 0x11});
    ASSERT_TRUE(test::xdotool({"mousemove", "250", "180"}).ok());
    auto capture = open_capture();
    ASSERT_TRUE(capture);
    auto grabber = open_or_fail(capture->open_display_grabber({0, 0, 1280, 720}));
    ASSERT_TRUE(grabber);
    const std::vector<Probe> probes = {
        {100, 80, pattern(0x11, 0, 0), "window's first pixel"},
        {399, 279, pattern(0x11, 299, 199), "window's last pixel"},
        {250, 180, pattern(0x11, 150, 100), "under the pointer"},
        {252, 183, pattern(0x11, 152, 103), "beside the pointer's tip"},
    };
    EXPECT_EQ(grab_until_matching(*grabber, probes), "");
    BgraView frame;
    ASSERT_EQ(grabber->grab(frame), GrabStatus::Frame);
    EXPECT_EQ(std::tuple(frame.width, frame.height), std::tuple(1280u, 720u));
    EXPECT_GE(frame.bytes_per_row, 1280u * 4);

    auto outside = capture->open_display_grabber({1000, 0, 281, 720});
    ASSERT_FALSE(outside.ok());
    EXPECT_EQ(outside.error(), "录制区域超出屏幕范围");
}

TEST_P(X11CaptureGrabTest, OwnWindowsAreLeftOutButTheAnnotationOverlayIsNot) {
    TestClient client;
    client.set_desktop(kDesktop);
    // Another program's window, with one of ours over its corner and reaching onto the desktop,
    // and the annotation overlay over its middle.
    client.create({.x = 100,
                   .y = 100,
                   .width = 400,
                   .height = 300,
                   .title = "Document",
                   .pid = kOtherPid,
                   .fill = Fill::Pattern,
                   .colour = 0x22});
    const Window bar = client.create(
        {.x = 400, .y = 350, .width = 200, .height = 100, .title = "Vornel 录制", .pid = kOwnPid, .colour = kMagenta});
    client.create({.x = 150,
                   .y = 150,
                   .width = 50,
                   .height = 50,
                   .title = platform::kAnnotationWindowTitle,
                   .pid = kOwnPid,
                   .colour = kCyan});
    ASSERT_TRUE(client.on_screen(450, 370, kMagenta));
    ASSERT_TRUE(client.on_screen(550, 370, kMagenta));
    ASSERT_TRUE(client.on_screen(175, 175, kCyan));
    auto capture = open_capture();
    ASSERT_TRUE(capture);
    auto grabber = open_or_fail(capture->open_display_grabber({0, 0, 1280, 720}));
    ASSERT_TRUE(grabber);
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

TEST_P(X11CaptureGrabTest, AWindowRecordsItsOwnContentWhenCoveredUntilItCloses) {
    TestClient client;
    const Window document = client.create({.x = 100,
                                           .y = 100,
                                           .width = 300,
                                           .height = 200,
                                           .title = "Document",
                                           .pid = kOtherPid,
                                           .fill = Fill::Pattern,
                                           .colour = 0x33});
    auto capture = open_capture();
    ASSERT_TRUE(capture);
    auto grabber = open_or_fail(capture->open_window_grabber(uint32_t(document)));
    ASSERT_TRUE(grabber);
    client.create(
        {.x = 150, .y = 150, .width = 200, .height = 100, .title = "Cover", .pid = kOtherPid, .colour = kMagenta});
    ASSERT_TRUE(client.on_screen(200, 175, kMagenta));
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
    EXPECT_TRUE(test::wait_until([&] { return grabber->grab(frame) == GrabStatus::Frame && frame.width == 120; }));
    EXPECT_EQ(std::tuple(frame.width, frame.height), std::tuple(120u, 90u));

    // Hidden: no pictures, but not the end either.
    XUnmapWindow(client.display(), document);
    client.sync();
    EXPECT_TRUE(test::wait_until([&] { return grabber->grab(frame) == GrabStatus::NoPicture; }));

    XDestroyWindow(client.display(), document);
    client.sync();
    EXPECT_TRUE(test::wait_until([&] { return grabber->grab(frame) == GrabStatus::SourceGone; }));
}

INSTANTIATE_TEST_SUITE_P(X11Capture, X11CaptureGrabTest,
                         // {} is None: that name is an X macro here.
                         ::testing::Values(Desktop{"Bare", WindowManager{}, Compositor{}},
                                           Desktop{"OpenboxXcompmgr", WindowManager::Openbox, Compositor::Xcompmgr}),
                         [](const ::testing::TestParamInfo<Desktop>& param_info) {
                             return std::string(param_info.param.name);
                         });

class X11CaptureCompositedTest : public X11CaptureTestBase {
protected:
    XvfbOptions xvfb_options() const override {
        return {.window_manager = WindowManager::Openbox, .compositor = Compositor::Xcompmgr};
    }
};

TEST_F(X11CaptureCompositedTest, TheOverlaysInkIsKeptOverWhatOurWindowCovered) {
    TestClient client;
    client.create({.x = 0,
                   .y = 0,
                   .width = 600,
                   .height = 400,
                   .title = "Document",
                   .pid = kOtherPid,
                   .fill = Fill::Pattern,
                   .colour = 0x44});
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
    ASSERT_TRUE(client.on_screen(120, 120, kMagenta));
    ASSERT_TRUE(client.on_screen(200, 200, kInk));
    auto capture = open_capture();
    ASSERT_TRUE(capture);
    auto grabber = open_or_fail(capture->open_display_grabber({0, 0, 1280, 720}));
    ASSERT_TRUE(grabber);
    EXPECT_EQ(grab_until_matching(*grabber, {{120, 120, pattern(0x44, 120, 120), "through the transparent overlay"},
                                             {200, 200, kInk, "the ink"},
                                             {299, 299, pattern(0x44, 299, 299), "the corner"}}),
              "");
}

// ---------------------------------------------------------------------------------------------
// The capture stream on the X server

class X11CaptureStreamTest : public X11CaptureTestBase {
protected:
    void SetUp() override {
        X11CaptureTestBase::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_client.emplace();
        m_capture = open_capture();
        auto displays = X11Displays::open();
        ASSERT_TRUE(displays.ok()) << displays.error();
        m_displays = std::move(displays).value();
        auto list = m_displays->list();
        ASSERT_TRUE(list.ok());
        m_display_id = list->front().id;
    }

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

    std::optional<TestClient> m_client;
    std::unique_ptr<X11ScreenCapture> m_capture;
    std::unique_ptr<X11Displays> m_displays;
    uint32_t m_display_id = 0;
};

TEST_F(X11CaptureStreamTest, ACropRecordsExactlyThatRectangle) {
    m_client->create({.x = 0,
                      .y = 0,
                      .width = 640,
                      .height = 480,
                      .title = "Pattern",
                      .pid = kOtherPid,
                      .fill = Fill::Pattern,
                      .colour = 0x55});
    auto handle = start("display:" + std::to_string(m_display_id), recorder::CropRect{120, 90, 101, 51});
    ASSERT_TRUE(handle.ok()) << handle.error();
    EXPECT_EQ(
        std::tuple(handle->ready.rect.x, handle->ready.rect.y, handle->ready.rect.width, handle->ready.rect.height),
        std::tuple(120.0, 90.0, 101.0, 51.0));
    EXPECT_EQ(std::pair(handle->ready.pixel_width, handle->ready.pixel_height), std::pair(100u, 50u));
    auto frame = handle->frames->recv_until(std::chrono::steady_clock::now() + 10s);
    handle->stop();
    ASSERT_TRUE(frame);
    ASSERT_EQ(std::tuple(frame->width, frame->height), std::tuple(100u, 50u));
    // The frame made of exactly that rectangle of the pattern.
    recorder::VideoFrame expected{std::vector<uint8_t>(101 * 51 * 4), 101, 51, 101 * 4};
    for (uint32_t y = 0; y < 51; ++y) {
        for (uint32_t x = 0; x < 101; ++x) {
            const Rgb colour = pattern(0x55, int(120 + x), int(90 + y));
            uint8_t* p = &expected.pixels[size_t(y) * expected.bytes_per_row + x * 4];
            p[0] = uint8_t(colour), p[1] = uint8_t(colour >> 8), p[2] = uint8_t(colour >> 16), p[3] = 0xFF;
        }
    }
    EXPECT_TRUE(frame->planes == recorder::encoder_frame(expected.view(), {100, 50}).planes);
    drain(*handle->frames);
}

TEST_F(X11CaptureStreamTest, StopEndsTheStream) {
    auto handle = start("display:" + std::to_string(m_display_id));
    ASSERT_TRUE(handle.ok()) << handle.error();
    EXPECT_EQ(std::pair(handle->ready.pixel_width, handle->ready.pixel_height), std::pair(1280u, 720u));
    handle->stop();
    drain(*handle->frames);
    EXPECT_TRUE(handle->frames->finished());
}

TEST_F(X11CaptureStreamTest, AClosedWindowEndsTheStream) {
    const Window window = m_client->create({.x = 10,
                                            .y = 10,
                                            .width = 320,
                                            .height = 240,
                                            .title = "Closing",
                                            .pid = kOtherPid,
                                            .fill = Fill::Pattern,
                                            .colour = 0x66});
    auto handle = start("window:" + std::to_string(window));
    ASSERT_TRUE(handle.ok()) << handle.error();
    EXPECT_EQ(std::pair(handle->ready.pixel_width, handle->ready.pixel_height), std::pair(320u, 240u));
    XDestroyWindow(m_client->display(), window);
    m_client->sync();
    drain(*handle->frames);
    EXPECT_TRUE(handle->frames->finished());
}

}  // namespace
}  // namespace vornel::platform::x11
