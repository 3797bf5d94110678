#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/recorder/capture_stream.h"
#include "platform/linux/x11_capture.h"
#include "support/xvfb.h"
// Last: the X headers define macros such as None.
#include "platform/linux/x11_window_props.h"

// What the X11 capture tests share: a client that makes windows like applications do, colours
// and patterns that tell where a pixel came from, and probes of frames.
namespace vornel::platform::x11::fixtures {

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
// What xcompmgr paints where no wallpaper is published.
constexpr Rgb kXcompmgrFill = 0x808080;

// Every pixel of a pattern window tells where in the window it is: red = the window's tag,
// green = y mod 256, blue = x mod 256.
inline Rgb pattern(uint8_t tag, int x, int y) { return Rgb(tag) << 16 | Rgb(y & 0xFF) << 8 | Rgb(x & 0xFF); }

inline Rgb pixel_at(const BgraView& frame, uint32_t x, uint32_t y) {
    const uint8_t* p = frame.pixels + size_t(y) * frame.bytes_per_row + size_t(x) * 4;
    return Rgb(p[0]) | Rgb(p[1]) << 8 | Rgb(p[2]) << 16;
}

inline std::string hex(Rgb colour) {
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
inline std::string mismatches(const BgraView& frame, const std::vector<Probe>& probes) {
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
inline std::string grab_until_matching(FrameGrabber& grabber, const std::vector<Probe>& probes) {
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

// How a desktop background is set: published as wallpaper setters do (the root's background and
// _XROOTPMAP_ID, which compositors and recorders read), or as the root's background alone, as
// xsetroot does: then only the screen shows it (xcompmgr paints a plain grey fill instead).
enum class Background { Published, RootOnly };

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
    // No background: the server leaves in it what it held when it was mapped or grew (a copy of
    // the screen there), as a page's window holds until the page draws; draw() paints it.
    bool unpainted = false;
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
        attributes.background_pixmap = wanted.unpainted ? None : content(wanted, visual, depth);
        const Window window = XCreateWindow(d, root(), wanted.x, wanted.y, wanted.width, wanted.height, 0, depth, InputOutput,
                                            visual, mask, &attributes);
        set_properties(window, wanted);
        if (wanted.map) XMapWindow(d, window);
        XSync(d, False);
        if (wanted.map && !wanted.override_redirect) wait_viewable(window);
        return window;
    }

    // Draws `wanted`'s content over the whole window, as its program does.
    void draw(Window window, const WindowSpec& wanted) {
        Display* d = display();
        XWindowAttributes attributes;
        ASSERT_TRUE(XGetWindowAttributes(d, window, &attributes));
        const Pixmap pixmap = content(wanted, attributes.visual, attributes.depth);
        const GC gc = XCreateGC(d, window, 0, nullptr);
        XCopyArea(d, pixmap, window, gc, 0, 0, wanted.width, wanted.height, 0, 0);
        XFreeGC(d, gc);
        XFreePixmap(d, pixmap);
        sync();
    }

    // Asks the window manager to keep the window above others.
    void keep_above(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = atom("_NET_WM_STATE");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 1;  // add
        event.xclient.data.l[1] = long(atom("_NET_WM_STATE_ABOVE"));
        event.xclient.data.l[3] = 1;  // asked by an application
        XSendEvent(display(), root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        sync();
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

    // Makes a tile of `fill` the desktop: `colour` when Solid, the pattern tagged `colour` when
    // Pattern (which repeats every 256 pixels, so the desktop's pixel (x, y) is pattern(colour, x, y)).
    void set_desktop(Fill fill, Rgb colour, Background background) {
        WindowSpec wanted;
        wanted.width = fill == Fill::Pattern ? 256 : 64;
        wanted.height = wanted.width;
        wanted.fill = fill;
        wanted.colour = colour;
        const Pixmap pixmap = content(wanted, DefaultVisual(display(), DefaultScreen(display())),
                                      DefaultDepth(display(), DefaultScreen(display())));
        XSetWindowBackgroundPixmap(display(), root(), pixmap);
        if (background == Background::Published) {
            set_longs(root(), "_XROOTPMAP_ID", XA_PIXMAP, {long(pixmap)});
        } else {
            XDeleteProperty(display(), root(), atom("_XROOTPMAP_ID"));
        }
        // Exposed, so that a compositor paints all of the desktop anew.
        XClearArea(display(), root(), 0, 0, 0, 0, True);
        sync();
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

// Another program's window showing the pattern tagged `tag`.
inline WindowSpec pattern_window(std::string title, int x, int y, unsigned width, unsigned height, uint8_t tag) {
    return {.x = x,
            .y = y,
            .width = width,
            .height = height,
            .title = std::move(title),
            .pid = kOtherPid,
            .fill = Fill::Pattern,
            .colour = tag};
}

inline std::unique_ptr<X11ScreenCapture> open_capture() {
    auto capture = X11ScreenCapture::open();
    EXPECT_TRUE(capture.ok()) << capture.error();
    return capture ? std::move(capture).value() : nullptr;
}

inline std::unique_ptr<FrameGrabber> open_or_fail(Result<std::unique_ptr<FrameGrabber>> grabber) {
    EXPECT_TRUE(grabber.ok()) << grabber.error();
    return grabber ? std::move(grabber).value() : nullptr;
}

inline const WindowInfo* find_window(const std::vector<WindowInfo>& windows, Window id) {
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

// A test's own X client and a capture, opened once the base has started the test's X server.
template <class Base>
class WithClientAndCapture : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        if (this->IsSkipped() || this->HasFatalFailure()) return;
        m_client.emplace();
        m_capture = open_capture();
    }

    std::optional<TestClient> m_client;
    std::unique_ptr<X11ScreenCapture> m_capture;
};

// A kind of desktop the grab tests run on.
struct Desktop {
    const char* name;
    WindowManager window_manager;
    Compositor compositor;
};

inline void PrintTo(const Desktop& desktop, std::ostream* out) { *out << desktop.name; }

// {} is None: that name is an X macro here.
inline const Desktop kBareDesktop{"Bare", WindowManager{}, Compositor{}};
inline const Desktop kComposited{"OpenboxXcompmgr", WindowManager::Openbox, Compositor::Xcompmgr};

// Names each instance of a test after its desktop.
inline std::string desktop_name(const ::testing::TestParamInfo<Desktop>& param_info) {
    return param_info.param.name;
}

// A test run once on each desktop it is instantiated with.
class X11DesktopTest : public X11CaptureTestBase, public ::testing::WithParamInterface<Desktop> {
protected:
    XvfbOptions xvfb_options() const override {
        return {.window_manager = GetParam().window_manager, .compositor = GetParam().compositor};
    }
};

}  // namespace vornel::platform::x11::fixtures
