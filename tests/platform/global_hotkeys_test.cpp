/*
 * Tests system-wide shortcuts end to end on a private X server: xdotool injects key events, the
 * hotkey thread runs the registered callbacks, and atomic counters show what arrived. Most server
 * tests register Alt+Shift+R as the shortcut under test and Alt+Shift+E as a marker. Pressing the
 * marker after the keys of interest and waiting for it makes the first counter final, so a test
 * can also prove that nothing fired. Further cases cover grab conflicts between clients, the
 * undoing of a partly failed registration, release on destruction, and the two checks that need no
 * server.
 */
#include "platform/linux/x11_hotkeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "support/xvfb.h"
// Last: the X headers define macros such as None.
#include "platform/linux/x11_connection.h"

namespace vornel::platform::x11 {
namespace {

using test::ScopedEnv;
using test::xdotool;

constexpr Modifiers kAltShift = Modifier::Alt | Modifier::Shift;

struct NameCase {
    Modifiers modifiers;
    uint32_t keysym;
    const char* expected;
};

// The text has a fixed modifier order whatever order the flags were combined in: Shift | Alt |
// Control with F1 still gives "Ctrl+Alt+Shift+F1". With no modifiers the key's name stands alone,
// without a leading "+".
TEST(GlobalHotkeysName, NamesModifiersThenKey) {
    const NameCase cases[] = {
        {kAltShift, kKeysymR, "Alt+Shift+R"},
        {kAltShift, kKeysymE, "Alt+Shift+E"},
        {Modifier::Shift | Modifier::Alt | Modifier::Control, XK_F1, "Ctrl+Alt+Shift+F1"},
        {Modifiers(Modifier::Super), XK_space, "Super+space"},
        {Modifiers(), XK_7, "7"},
    };
    for (const NameCase& c : cases) EXPECT_EQ(hotkey_name(c.modifiers, c.keysym), c.expected);
}

// With DISPLAY removed there is no server to connect to, and start() must report that as its own
// error instead of returning an object that never fires.
TEST(GlobalHotkeysNoServer, StartFailsWithTheConnectionText) {
    ScopedEnv no_display("DISPLAY", nullptr);
    auto hotkeys = GlobalHotkeys::start();
    ASSERT_FALSE(hotkeys.ok());
    EXPECT_EQ(hotkeys.error(), "无法连接 X 显示服务器");
}

// Counts the presses one shortcut reports.
struct PressCounter {
    // Atomic because the callback increments it on the hotkey thread while the test thread polls
    // it.
    std::atomic<int> presses{0};
    std::function<void()> callback() {
        // Captures the counter's address, so the counter must stay in place for as long as the
        // callback can run.
        return [this] { ++presses; };
    }
};

class GlobalHotkeysTest : public test::XvfbTest {
protected:
    std::vector<std::pair<std::string, std::string>> programs_needed() const override {
        return {{"xdotool", "xdotool"}};
    }

    // A function that returns a value cannot use ASSERT, so a failed start is recorded with EXPECT
    // and handed back as null; callers assert on the pointer before using it.
    static std::unique_ptr<GlobalHotkeys> start_hotkeys() {
        auto hotkeys = GlobalHotkeys::start();
        EXPECT_TRUE(hotkeys.ok()) << hotkeys.error();
        return hotkeys ? std::move(hotkeys).value() : nullptr;
    }

    // Registers Alt+Shift+R, counted in `record`, and Alt+Shift+E, counted in `marker`.
    void register_both(GlobalHotkeys& hotkeys) {
        // ASSERT returns only from this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        auto r = hotkeys.register_hotkey(kAltShift, kKeysymR, record.callback());
        ASSERT_TRUE(r.ok()) << r.error();
        auto e = hotkeys.register_hotkey(kAltShift, kKeysymE, marker.callback());
        ASSERT_TRUE(e.ok()) << e.error();
    }

    // Presses Alt+Shift+E and waits for it. Events reach the hotkey thread in the order the
    // server sent them, so once it has arrived every earlier key event has been handled: what
    // `record` counts then is final, with no sleeping.
    void settle() {
        // Read before the key is sent: read afterwards, it could already include the press, and
        // the wait would then never be satisfied.
        const int before = marker.presses.load();
        ASSERT_TRUE(xdotool({"key", "alt+shift+e"}).ok());
        ASSERT_TRUE(test::wait_until([&] { return marker.presses.load() > before; })) << "Alt+Shift+E never arrived";
    }

    // Fixture members outlive the test body, and with it the GlobalHotkeys objects local to that
    // body whose callbacks point here.
    PressCounter record;
    PressCounter marker;
};

TEST_F(GlobalHotkeysTest, EachPressFiresOnce) {
    auto hotkeys = start_hotkeys();
    ASSERT_TRUE(hotkeys);
    ASSERT_NO_FATAL_FAILURE(register_both(*hotkeys));

    ASSERT_TRUE(xdotool({"key", "alt+shift+r"}).ok());
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(record.presses.load(), 1);

    ASSERT_TRUE(xdotool({"key", "alt+shift+r", "key", "alt+shift+r"}).ok());
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(record.presses.load(), 3);
    // One marker press for each of the two settle() calls.
    EXPECT_EQ(marker.presses.load(), 2);
}

TEST_F(GlobalHotkeysTest, OtherModifiersDoNotFire) {
    auto hotkeys = start_hotkeys();
    ASSERT_TRUE(hotkeys);
    ASSERT_NO_FATAL_FAILURE(register_both(*hotkeys));

    // No modifier, Alt alone, Shift alone, and the right pair with Ctrl added: the modifiers must
    // match exactly, not merely include Alt+Shift.
    ASSERT_TRUE(xdotool({"key", "r", "key", "alt+r", "key", "shift+r", "key", "ctrl+alt+shift+r"}).ok());
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(record.presses.load(), 0);
}

TEST_F(GlobalHotkeysTest, HeldKeyFiresOnceAndTheReleaseDoesNothing) {
    auto hotkeys = start_hotkeys();
    ASSERT_TRUE(hotkeys);
    ASSERT_NO_FATAL_FAILURE(register_both(*hotkeys));
    {
        // Auto-repeat after 50 ms, every 10 ms: the hold below brings dozens of repeats.
        auto connection = Connection::open();
        ASSERT_TRUE(connection.ok());
        ASSERT_TRUE(XkbSetAutoRepeatRate((*connection)->display(), XkbUseCoreKbd, 50, 10));
        // Waits until the server has processed the new rate, before the connection goes out of
        // scope.
        XSync((*connection)->display(), False);
    }

    // The keys stay down after xdotool exits, since nothing sends their release. The half second
    // gives about (500 - 50) / 10 = 45 repeats, and none of them may count as a press.
    ASSERT_TRUE(xdotool({"keydown", "alt+shift+r", "sleep", "0.5"}).ok());
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(record.presses.load(), 1) << "while held";

    ASSERT_TRUE(xdotool({"keyup", "alt+shift+r"}).ok());
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(record.presses.load(), 1) << "after the release";

    // Released, the key fires again.
    ASSERT_TRUE(xdotool({"key", "alt+shift+r"}).ok());
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(record.presses.load(), 2);
}

// Lock keys switched on before the press, as xdotool key names.
class GlobalHotkeysLockTest : public GlobalHotkeysTest,
                              public ::testing::WithParamInterface<std::vector<std::string>> {};

// X matches a grab against the exact modifier state, lock bits included, so a shortcut grabbed for
// Alt+Shift alone would go silent once NumLock or CapsLock is on.
TEST_P(GlobalHotkeysLockTest, LocksDoNotHideThePress) {
    auto hotkeys = start_hotkeys();
    ASSERT_TRUE(hotkeys);
    ASSERT_NO_FATAL_FAILURE(register_both(*hotkeys));
    for (const std::string& lock_key : GetParam()) ASSERT_TRUE(xdotool({"key", lock_key}).ok());

    auto connection = Connection::open();
    ASSERT_TRUE(connection.ok());
    XkbStateRec state{};
    // Reads the lock state back from the server first. Had a lock key not taken effect, the press
    // below would pass without testing anything.
    ASSERT_EQ(XkbGetState((*connection)->display(), XkbUseCoreKbd, &state), Success);
    const unsigned expected_locks = (std::ranges::count(GetParam(), "Caps_Lock") ? LockMask : 0u) |
                                    (std::ranges::count(GetParam(), "Num_Lock") ? Mod2Mask : 0u);
    ASSERT_EQ(state.locked_mods & (LockMask | Mod2Mask), expected_locks) << "the locks did not switch on";

    ASSERT_TRUE(xdotool({"key", "alt+shift+r"}).ok());
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(record.presses.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(GlobalHotkeys, GlobalHotkeysLockTest,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"Num_Lock"},
                                           std::vector<std::string>{"Caps_Lock"},
                                           std::vector<std::string>{"Num_Lock", "Caps_Lock"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& param_info) {
                             // Test names may not contain underscores, so each key is cut at its
                             // first one: no keys give "None", Num_Lock gives "Num", and both give
                             // "NumAndCaps".
                             std::string name = "None";
                             for (const std::string& key : param_info.param)
                                 name = (name == "None" ? "" : name + "And") + key.substr(0, key.find('_'));
                             return name;
                         });

TEST_F(GlobalHotkeysTest, KeyHeldByAnotherClientIsTaken) {
    auto owner = start_hotkeys();
    ASSERT_TRUE(owner);
    ASSERT_NO_FATAL_FAILURE(register_both(*owner));

    auto second = start_hotkeys();
    ASSERT_TRUE(second);
    PressCounter second_record;
    auto taken = second->register_hotkey(kAltShift, kKeysymR, second_record.callback());
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error(), "快捷键 Alt+Shift+R 已被其他程序占用");

    // The owner keeps its shortcut; the other instance still works for free keys.
    PressCounter second_q;
    ASSERT_TRUE(second->register_hotkey(kAltShift, XK_q, second_q.callback()).ok());
    ASSERT_TRUE(xdotool({"key", "alt+shift+r", "key", "alt+shift+q"}).ok());
    ASSERT_NO_FATAL_FAILURE(settle());
    // Needs its own wait: settle() orders only the events of the owner's thread, and this press is
    // delivered to the second instance.
    EXPECT_TRUE(test::wait_until([&] { return second_q.presses.load() == 1; }));
    EXPECT_EQ(record.presses.load(), 1);
    EXPECT_EQ(second_record.presses.load(), 0);
}

TEST_F(GlobalHotkeysTest, FailedRegistrationLeavesNoGrabBehind) {
    // Another client holds only the NumLock variant, so three of the four grabs would succeed.
    auto other = Connection::open();
    ASSERT_TRUE(other.ok());
    Display* other_display = (*other)->display();
    const int keycode = XKeysymToKeycode(other_display, kKeysymR);
    // A plain Xlib grab of Alt+Shift+NumLock+R. The XSync makes sure the server holds it before
    // the registration below is tried.
    XGrabKey(other_display, keycode, Mod1Mask | ShiftMask | Mod2Mask, (*other)->root(), False, GrabModeAsync,
             GrabModeAsync);
    XSync(other_display, False);

    auto refused = start_hotkeys();
    ASSERT_TRUE(refused);
    auto taken = refused->register_hotkey(kAltShift, kKeysymR, [] {});
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error(), "快捷键 Alt+Shift+R 已被其他程序占用");

    // This grab has to be gone before the third client tries, so that only leftovers of the
    // refused instance could still stand in its way.
    XUngrabKey(other_display, keycode, Mod1Mask | ShiftMask | Mod2Mask, (*other)->root());
    XSync(other_display, False);

    // With the refused instance still alive, a third client gets all four variants.
    auto third = start_hotkeys();
    ASSERT_TRUE(third);
    ASSERT_NO_FATAL_FAILURE(register_both(*third));
}

TEST_F(GlobalHotkeysTest, DestroyingReleasesTheKeys) {
    {
        auto first = start_hotkeys();
        ASSERT_TRUE(first);
        ASSERT_TRUE(first->register_hotkey(kAltShift, kKeysymR, [] {}).ok());
    }
    // The first instance went out of scope with its shortcut still registered; a grab that
    // survived it would make this registration fail as taken.
    auto next = start_hotkeys();
    ASSERT_TRUE(next);
    ASSERT_NO_FATAL_FAILURE(register_both(*next));
    ASSERT_TRUE(xdotool({"key", "alt+shift+r"}).ok());
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(record.presses.load(), 1);
}

}  // namespace
}  // namespace vornel::platform::x11
