#include "support/xvfb.h"

#include <gtest/gtest.h>

// Last: the X headers define macros such as None.
#include "platform/linux/x11_connection.h"

#include <X11/Xatom.h>

namespace vornel::test {
namespace {

using platform::x11::Connection;

// What a client sees on the session's display, read on a connection of its own.
struct DesktopState {
    bool window_manager = false;  // _NET_SUPPORTING_WM_CHECK names a window
    bool compositor = false;      // the compositing-manager selection has an owner
};

Result<DesktopState> read_desktop_state() {
    auto connection = Connection::open();
    if (!connection) return std::move(connection).take_error();
    Display* display = (*connection)->display();
    DesktopState state;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    if (XGetWindowProperty(display, (*connection)->root(), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &remaining, &data) == Success) {
        state.window_manager = count == 1;
        if (data) XFree(data);
    }
    state.compositor = XGetSelectionOwner(display, XInternAtom(display, "_NET_WM_CM_S0", False)) != 0;
    return state;
}

TEST(XvfbFixture, StartsTheDesktopItWasAskedForAndStopsIt) {
    const XvfbOptions options{.window_manager = WindowManager::Openbox, .compositor = Compositor::Xcompmgr};
    if (auto missing = missing_x_programs(options)) GTEST_SKIP() << *missing;
    const auto read_display = []() -> std::optional<std::string> {
        const char* value = std::getenv("DISPLAY");
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const std::optional<std::string> outer_display = read_display();
    std::string display;
    pid_t server = -1;
    {
        auto session = XvfbSession::start(options);
        ASSERT_TRUE(session.ok()) << session.error();
        display = (*session)->display();
        server = (*session)->server_pid();
        EXPECT_EQ(read_display(), display);
        auto state = read_desktop_state();
        ASSERT_TRUE(state.ok()) << state.error();
        EXPECT_TRUE(state->window_manager);
        EXPECT_TRUE(state->compositor);

        // A second session beside it gets a display of its own, with no desktop.
        auto bare = XvfbSession::start();
        ASSERT_TRUE(bare.ok()) << bare.error();
        EXPECT_NE((*bare)->display(), display);
        auto bare_state = read_desktop_state();
        ASSERT_TRUE(bare_state.ok()) << bare_state.error();
        EXPECT_FALSE(bare_state->window_manager);
        EXPECT_FALSE(bare_state->compositor);
    }
    // Gone with the session: the server (reaped, so the id is free), and DISPLAY as it was before.
    EXPECT_EQ(::kill(server, 0), -1);
    EXPECT_EQ(read_display(), outer_display);
}

}  // namespace
}  // namespace vornel::test
