/*
 * Checks cursor recording from three sides: the rule that turns pointer readings into samples, the
 * thread that takes those readings, and the JSON text the samples are stored as. The rule is fed
 * whole tables of readings and needs neither thread nor clock. The thread tests script a pointer,
 * change its answer under a mutex and wait for fresh reads before going on, so that a tick is sure
 * to have seen each state. Stopping and then joining the sampler hands back its samples. The JSON
 * tests pin the exact text, read it back, and check the messages for malformed input and failed
 * writes.
 */
#include "core/recorder/cursor_track.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <utility>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

namespace vornel::recorder {
namespace {

using test::TempDir;

constexpr auto Move = CursorKind::Move;
constexpr auto Down = CursorKind::Down;
constexpr auto Up = CursorKind::Up;

// Makes the text for failure messages. std::to_string prints a double in fixed notation with six
// decimals, so two samples closer than that look the same here although same_samples tells them
// apart.
std::string describe(const std::vector<CursorSample>& samples) {
    std::string out;
    for (const CursorSample& s : samples) {
        out += "{" + std::to_string(s.t) + " " + std::to_string(s.x) + " " + std::to_string(s.y) + " " +
               std::string(cursor_kind_name(s.kind)) + (s.outside ? " outside" : "") + "} ";
    }
    return out;
}

// Compares with exact equality and no tolerance. An expected value therefore has to come from the
// same arithmetic as the real one, which is why the tables write (300.1 - 100) / 400 and not
// 0.50025. A NaN in either list makes the result false, even against itself.
bool same_samples(const std::vector<CursorSample>& a, const std::vector<CursorSample>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].t != b[i].t || a[i].x != b[i].x || a[i].y != b[i].y || a[i].kind != b[i].kind ||
            a[i].outside != b[i].outside)
            return false;
    return true;
}

// ---- the sampling rule --------------------------------------------------------------------------

// Rectangle 400 × 200 at (100, 50): pixel (300, 150) is the middle, 0.0002 of it is 0.08 × 0.04 px.
constexpr CaptureRect kRect{100, 50, 400, 200};

// One row of the table. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores, as GoogleTest demands.
struct RuleCase {
    const char* name;
    // The area used while a reading brings none of its own. Positions are fractions of it: pixel
    // (200, 100) in kRect is ((200 - 100) / 400, (100 - 50) / 200) = (0.25, 0.25). A reading with
    // a window area is measured against that instead: (500, 200) in a window at (400, 150) is
    // again (0.25, 0.25).
    CaptureRect rect;
    std::vector<PointerReading> readings;
    // Two samples may carry the same time, as the press and release outside the rectangle do at
    // 1.0, so a time does not identify a sample.
    std::vector<CursorSample> expected;
};

class CursorSamplingRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(CursorSamplingRule, TurnsReadingsIntoSamples) {
    const RuleCase& c = GetParam();
    // The whole list goes through in one call, since a sample depends on the ones before it: the
    // last position appended, the button state and whether the pointer was already outside.
    const auto samples = cursor_samples_from(c.rect, c.readings);
    EXPECT_TRUE(same_samples(samples, c.expected)) << "got:      " << describe(samples)
                                                   << "\nexpected: " << describe(c.expected);
}

// Readings are {t, x px, y px, left button down, paused, the followed window's area}; an
// expected sample marked `true` last is outside the rectangle (its x and y the nearest edge).
INSTANTIATE_TEST_SUITE_P(
    Cases, CursorSamplingRule,
    ::testing::Values(
        RuleCase{"resting_pointer_adds_nothing_after_first_sample",
                 kRect,
                 {{0.0, 300, 150}, {0.5, 300, 150}, {5.0, 300, 150}, {10.0, 300, 150}},
                 {{0.0, 0.5, 0.5, Move}}},
        RuleCase{"moves_within_threshold_in_both_directions_are_dropped",
                 kRect,
                 // 0.06 px across and 0.03 px down stay within 0.0002; the last reading moves
                 // 0.1 px across only, which is enough.
                 {{0.0, 300, 150}, {0.1, 300.06, 150.03}, {0.2, 300.1, 150}},
                 {{0.0, 0.5, 0.5, Move}, {0.2, (300.1 - 100) / 400, 0.5, Move}}},
        RuleCase{"dedup_compares_with_last_appended_sample_not_last_reading",
                 kRect,
                 // Creeping by 0.04 px per tick: each step is small, but the third is 0.12 px
                 // away from the last sample.
                 {{0.0, 300, 150}, {0.1, 300.04, 150}, {0.2, 300.08, 150}, {0.3, 300.12, 150}},
                 {{0.0, 0.5, 0.5, Move}, {0.3, (300.12 - 100) / 400, 0.5, Move}}},
        RuleCase{"click_at_rest_gives_down_then_up_at_same_position",
                 kRect,
                 {{0.0, 200, 100}, {1.0, 200, 100, true}, {1.1, 200, 100, true}, {1.2, 200, 100}},
                 {{0.0, 0.25, 0.25, Move}, {1.0, 0.25, 0.25, Down}, {1.2, 0.25, 0.25, Up}}},
        RuleCase{"drag_with_button_held_is_moves_between_down_and_up",
                 kRect,
                 {{0.0, 200, 100, true}, {0.1, 300, 150, true}, {0.2, 400, 200}},
                 {{0.0, 0.25, 0.25, Down}, {0.1, 0.5, 0.5, Move}, {0.2, 0.75, 0.75, Up}}},
        RuleCase{"outside_the_rectangle_is_one_outside_sample_until_the_pointer_is_back",
                 kRect,
                 // Left of it, then right, above and below without coming in, then its corner.
                 {{0.0, 300, 150}, {0.1, 0, 150}, {0.2, 900, 150}, {0.3, 300, -40}, {0.4, 300, 1000}, {0.5, 100, 50}},
                 {{0.0, 0.5, 0.5, Move}, {0.1, 0.0, 0.5, Move, true}, {0.5, 0.0, 0.0, Move}}},
        RuleCase{"the_pixel_past_the_right_or_bottom_edge_is_outside",
                 kRect,
                 {{0.0, 499, 249}, {0.1, 500, 249}, {0.2, 499, 249}, {0.3, 499, 250}},
                 {{0.0, 399.0 / 400, 199.0 / 200, Move},
                  {0.1, 1.0, 199.0 / 200, Move, true},
                  {0.2, 399.0 / 400, 199.0 / 200, Move},
                  {0.3, 399.0 / 400, 1.0, Move, true}}},
        RuleCase{"a_click_outside_is_an_outside_press_and_release",
                 kRect,
                 {{0.0, 50, 150}, {1.0, 50, 150, true}, {1.0, 50, 150}, {1.5, 300, 150}},
                 {{0.0, 0.0, 0.5, Move, true},
                  {1.0, 0.0, 0.5, Down, true},
                  {1.0, 0.0, 0.5, Up, true},
                  {1.5, 0.5, 0.5, Move}}},
        RuleCase{"a_moved_window_keeps_the_pointer_on_its_own_pixels",
                 kRect,
                 // The window goes 300 px right and 100 px down and the pointer with it: the
                 // same pixel of the window. Then it moves on under a resting pointer, which
                 // is then over another of its pixels, and last it leaves the pointer outside.
                 {{0.0, 200, 100},
                  {0.5, 500, 200, false, false, CaptureRect{400, 150, 400, 200}},
                  {1.0, 500, 200, false, false, CaptureRect{300, 100, 400, 200}},
                  {1.5, 500, 200, false, false, CaptureRect{600, 100, 400, 200}}},
                 {{0.0, 0.25, 0.25, Move}, {1.0, 0.5, 0.5, Move}, {1.5, 0.0, 0.5, Move, true}}},
        RuleCase{"pointer_resting_outside_adds_nothing",
                 kRect,
                 {{0.0, 0, 150}, {0.1, -300, 150}, {0.2, 50, 150}},
                 {{0.0, 0.0, 0.5, Move, true}}},
        RuleCase{"paused_readings_leave_no_trace",
                 kRect,
                 // Moves and a whole click during the pause; after it the pointer is back where
                 // it was, so nothing at all is added.
                 {{0.0, 300, 150},
                  {1.0, 200, 100, false, true},
                  {1.0, 200, 100, true, true},
                  {1.0, 250, 120, false, true},
                  {1.0, 300, 150},
                  {1.5, 300, 150}},
                 {{0.0, 0.5, 0.5, Move}}},
        RuleCase{"first_sample_after_pause_is_compared_with_last_before_it",
                 kRect,
                 // Button held into the pause and released during it: the release is found on
                 // the first reading after the resume.
                 {{0.0, 300, 150, true},
                  {1.0, 300, 150, true, true},
                  {1.0, 400, 200, false, true},
                  {1.25, 400, 200}},
                 {{0.0, 0.5, 0.5, Down}, {1.25, 0.75, 0.75, Up}}},
        RuleCase{"button_held_at_start_makes_first_sample_down",
                 kRect,
                 {{0.0, 300, 150, true}},
                 {{0.0, 0.5, 0.5, Down}}},
        RuleCase{"rectangle_without_width_samples_nothing",
                 CaptureRect{0, 0, 0, 200},
                 {{0.0, 10, 10}, {0.1, 10, 10, true}},
                 {}},
        RuleCase{"rectangle_without_height_samples_nothing",
                 CaptureRect{0, 0, 400, -1},
                 {{0.0, 10, 10}, {0.1, 20, 20}},
                 {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CursorTrackBuilder, ReadsTheClockOnlyForAppendedSamples) {
    CursorTrackBuilder builder;
    int clock_reads = 0;
    double now = 0;
    const auto active_secs = [&] {
        ++clock_reads;
        return now;
    };
    // Ten readings at one spot append only the first, so the clock callable runs once here. By the
    // end `now` has grown by ten steps of 0.1.
    for (int i = 0; i < 10; ++i, now += 0.1) builder.add(kRect, 300, 150, false, active_secs);
    // One pixel is 1 / 400 = 0.0025 of the width, well over the threshold of 0.0002, so this
    // reading is appended and reads the clock a second time.
    builder.add(kRect, 301, 150, false, active_secs);
    EXPECT_EQ(clock_reads, 2);
    ASSERT_EQ(builder.samples().size(), 2u);
    // Ten additions of 0.1 do not give exactly 1.0 in binary, hence the comparison that allows for
    // rounding.
    EXPECT_DOUBLE_EQ(builder.samples()[1].t, 1.0);
}

TEST(CursorTick, FollowsPeriodWhenOnTimeAndRestartsFromNowWhenLate) {
    using Clock = RecordingClock::Clock;
    // The function gets both times as arguments, so any fixed point serves as the start and the
    // test never sleeps.
    const Clock::time_point tick{};
    // The cast is needed wherever the clock counts in units coarser than nanoseconds, because
    // chrono does not convert implicitly when precision could be lost.
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(16'666'667));
    // On time: the next tick is one period on, however early the work finished.
    EXPECT_EQ(next_cursor_tick(tick, tick + std::chrono::milliseconds(1)), tick + period);
    // Finishing one nanosecond before the period is up still counts as on time. What happens at
    // exactly one period is not pinned here.
    EXPECT_EQ(next_cursor_tick(tick, tick + period - std::chrono::nanoseconds(1)), tick + period);
    // Late by several ticks: the next reading is now, and later ticks count from it.
    const auto late = tick + std::chrono::milliseconds(70);
    // At 70 ms four ticks of about 16.67 ms have already gone by. They are not made up for with a
    // burst of readings: the next tick is the current time itself.
    EXPECT_EQ(next_cursor_tick(tick, late), late);
    // The old grid is given up after a delay. With `late` as the new base and 2 ms of work, the
    // next tick is a full period after `late`.
    EXPECT_EQ(next_cursor_tick(late, late + std::chrono::milliseconds(2)), late + period);
}

// ---- the sampler thread with a scripted pointer ---------------------------------------------------

// Button changes the test sends, as an input device would: each one, however short the click.
class ScriptedButtons final : public platform::ButtonEvents {
public:
    // Shared by the pointer, which adds changes from the test's thread, and the watcher that takes
    // them out. Both hold it through a shared_ptr, so it lasts until the later of the two is gone.
    struct Queue {
        std::mutex mutex;  // guards `changes`
        std::condition_variable arrived;
        // In the order they happened: true is a press, false a release.
        std::vector<bool> changes;
    };

    explicit ScriptedButtons(std::shared_ptr<Queue> queue) : m_queue(std::move(queue)) {}

    // Blocks until changes arrive or `until` has passed. A timeout is no error and gives an empty
    // list. The predicate covers spurious wake-ups as well as changes queued before the wait
    // began, whose notification nobody heard.
    Result<std::vector<bool>> wait(std::chrono::steady_clock::time_point until) override {
        std::unique_lock lock(m_queue->mutex);
        m_queue->arrived.wait_until(lock, until, [&] { return !m_queue->changes.empty(); });
        // Takes the whole batch and leaves an empty list behind while the lock is still held, so
        // each change is delivered once and none that arrives meanwhile is lost.
        return std::exchange(m_queue->changes, {});
    }

private:
    std::shared_ptr<Queue> m_queue;
};

// The number itself has no meaning; it only has to be the one that window_area answers to.
constexpr uint32_t kWindow = 77;

// A pointer the test moves while the sampler reads it; counts the reads so the test can wait
// for the sampler to have seen a position. Window kWindow is where `set_window` puts it; button
// events come once `send_buttons` was called before the start.
class ScriptedPointer final : public platform::Displays {
public:
    // Fails for a foreign id and also while no window is set, which is how a test makes the
    // recorded window disappear.
    Result<platform::ScreenArea> window_area(uint32_t window_id) override {
        std::lock_guard lock(m_mutex);
        if (window_id != kWindow || !m_window) return make_error("录制的窗口已不存在");
        return *m_window;
    }
    // Fails until tell_buttons was called. The sampler starts all the same and then finds clicks
    // in the button state of the polled positions, as the first thread test shows.
    Result<std::unique_ptr<platform::ButtonEvents>> watch_buttons() override {
        std::lock_guard lock(m_mutex);
        if (!m_buttons) return make_error("no button events");
        return std::unique_ptr<platform::ButtonEvents>(std::make_unique<ScriptedButtons>(m_buttons));
    }

    // The window and the pointer at once, so that no reading sees one moved without the other.
    void set_window(std::optional<platform::ScreenArea> area, platform::PointerPosition at) {
        std::lock_guard lock(m_mutex);
        m_window = area;
        m_answer = at;
    }
    // Creates the queue, so it has to run before send_buttons, which dereferences it, and before
    // the sampler starts and asks for button events.
    void tell_buttons() {
        std::lock_guard lock(m_mutex);
        m_buttons = std::make_shared<ScriptedButtons::Queue>();
    }
    void send_buttons(std::vector<bool> changes) {
        // Copies the shared_ptr under m_mutex and lets that lock go before taking the queue's own.
        // The two are never held together here, so there is no lock order to keep and pointer
        // reads are not held up by the queue.
        auto queue = [&] {
            std::lock_guard lock(m_mutex);
            return m_buttons;
        }();
        std::lock_guard lock(queue->mutex);
        // The batch goes in under one lock, so a waiter cannot take the press of a click and miss
        // its release until the next wait.
        queue->changes.insert(queue->changes.end(), changes.begin(), changes.end());
        queue->arrived.notify_all();
    }

    Result<std::vector<platform::DisplayInfo>> list() override { return make_error("no displays"); }

    Result<platform::PointerPosition> pointer() override {
        std::lock_guard lock(m_mutex);
        // Counted before the throw and whatever the answer is, so that unreadable and throwing
        // reads count too. Waiting for fresh reads works with a pointer that only gives errors
        // because of this.
        ++m_reads;
        if (m_throw) throw std::runtime_error("pointer exploded");
        return m_answer;
    }

    void set(Result<platform::PointerPosition> answer) {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
    }
    void start_throwing() {
        std::lock_guard lock(m_mutex);
        m_throw = true;
    }
    int reads() {
        std::lock_guard lock(m_mutex);
        return m_reads;
    }

    // Waits until the sampler has made two more reads: at least one began after this call.
    ::testing::AssertionResult await_fresh_read() {
        // With 5 reads so far the wait lasts until 7. Read 6 takes the lock after this count and
        // so gets the position set before the call; the start of read 7 shows that the sampler has
        // moved on from it. Waiting for one read only would leave open whether its sample was
        // appended yet.
        const int target = reads() + 2;
        // A sampler that stopped reading becomes a failed assertion after ten seconds and not a
        // test that hangs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (reads() < target) {
            if (std::chrono::steady_clock::now() > deadline) return ::testing::AssertionFailure() << "sampler stalled";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return ::testing::AssertionSuccess();
    }

private:
    std::mutex m_mutex;  // guards everything below
    // Starts as an error, so a sampler started before `set` meets a pointer that cannot be read.
    Result<platform::PointerPosition> m_answer = make_error("no pointer");
    bool m_throw = false;
    int m_reads = 0;
    std::optional<platform::ScreenArea> m_window;
    std::shared_ptr<ScriptedButtons::Queue> m_buttons;
};

// GoogleTest builds a new fixture for each test, so no reads, clock time or stop request carry
// over. The samplers are locals of the test bodies and are therefore destroyed before the pointer,
// clock and stop source they were started with.
class CursorSamplerThread : public ::testing::Test {
protected:
    ScriptedPointer pointer;
    std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
    std::stop_source stop;

    CursorSampler start(std::optional<uint32_t> window = std::nullopt) {
        auto sampler = CursorSampler::start(pointer, CursorArea{kRect, window}, clock, stop);
        // EXPECT and not ASSERT, because ASSERT returns from the function without a value and this
        // one has to return a sampler.
        EXPECT_TRUE(sampler.ok());
        return std::move(sampler).value();
    }

    std::vector<CursorSample> stop_and_join(CursorSampler& sampler) {
        // The request has to come first: join waits for the thread to end, and with a readable
        // pointer nothing else here would end it.
        stop.request_stop();
        return sampler.join();
    }
};

TEST_F(CursorSamplerThread, SamplesMovesAndClicksAndSkipsUnreadableTicks) {
    CursorSampler sampler = start();
    ASSERT_TRUE(pointer.await_fresh_read());  // unreadable: skipped
    pointer.set(platform::PointerPosition{300, 150, false});
    ASSERT_TRUE(pointer.await_fresh_read());
    pointer.set(platform::PointerPosition{200, 100, false});
    ASSERT_TRUE(pointer.await_fresh_read());
    pointer.set(platform::PointerPosition{200, 100, true});
    ASSERT_TRUE(pointer.await_fresh_read());
    pointer.set(platform::PointerPosition{200, 100, false});
    ASSERT_TRUE(pointer.await_fresh_read());
    // Taken after the last awaited read, when the four samples have been made, so it is an upper
    // limit for all their times.
    const double elapsed_before_stop = clock->elapsed_secs();
    const auto samples = stop_and_join(sampler);

    // Each position was read on at least one tick and often on several, yet it gives one sample:
    // repeated readings at rest add nothing, and neither do the unreadable ones at the start.
    ASSERT_EQ(samples.size(), 4u) << describe(samples);
    const std::vector<std::tuple<double, double, CursorKind>> expected = {
        {0.5, 0.5, Move}, {0.25, 0.25, Move}, {0.25, 0.25, Down}, {0.25, 0.25, Up}};
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].x, std::get<0>(expected[i])) << i;
        EXPECT_EQ(samples[i].y, std::get<1>(expected[i])) << i;
        EXPECT_EQ(samples[i].kind, std::get<2>(expected[i])) << i;
        if (i > 0) {
            EXPECT_GE(samples[i].t, samples[i - 1].t) << i;
        }
        EXPECT_LE(samples[i].t, elapsed_before_stop) << i;
    }
}

TEST_F(CursorSamplerThread, TakesEveryPressAndReleaseFromButtonEventsEvenWithinOneInstant) {
    pointer.tell_buttons();
    pointer.set(platform::PointerPosition{200, 100, false});
    CursorSampler sampler = start();
    ASSERT_TRUE(pointer.await_fresh_read());
    // The polled button state says nothing once events are told: this one would be a press.
    pointer.set(platform::PointerPosition{200, 100, true});
    ASSERT_TRUE(pointer.await_fresh_read());
    // Three clicks as XTEST makes them, press and release together, between two ticks.
    for (int i = 0; i < 3; ++i) {
        // Both changes arrive together, so polling would find the button in the same state before
        // and after and see no click at all. Waiting after each batch keeps the three clicks in
        // separate ones.
        pointer.send_buttons({true, false});
        ASSERT_TRUE(pointer.await_fresh_read());
    }
    pointer.set(platform::PointerPosition{300, 150, false});
    ASSERT_TRUE(pointer.await_fresh_read());
    const auto samples = stop_and_join(sampler);

    // The first Move is the starting position. The press in the polled state would have added a
    // Down ahead of the three pairs, so the exact count also shows that it was ignored.
    const std::vector<CursorKind> kinds = {Move, Down, Up, Down, Up, Down, Up, Move};
    ASSERT_EQ(samples.size(), kinds.size()) << describe(samples);
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].kind, kinds[i]) << i;
        // The clicks happen at (200, 100), which is 0.25 across; only the last sample belongs to
        // the move to (300, 150), which is 0.5.
        EXPECT_EQ(samples[i].x, i + 1 < samples.size() ? 0.25 : 0.5) << i;
        if (i > 0) {
            // Not strictly greater, since a press and its release from one batch may carry the
            // same time.
            EXPECT_GE(samples[i].t, samples[i - 1].t) << i;
        }
    }
}

TEST_F(CursorSamplerThread, FollowsTheRecordedWindowAndSkipsReadingsWhileItIsGone) {
    // (200, 100) in a window at (100, 50) is 100 / 400 and 50 / 200, so the first sample is at
    // (0.25, 0.25).
    pointer.set_window(platform::ScreenArea{100, 50, 400, 200}, {200, 100, false});
    CursorSampler sampler = start(kWindow);
    ASSERT_TRUE(pointer.await_fresh_read());
    // Moved, with the pointer on the same pixel of it: nothing new.
    pointer.set_window(platform::ScreenArea{400, 150, 400, 200}, {500, 200, false});
    ASSERT_TRUE(pointer.await_fresh_read());
    // The pointer moves while the window is gone. Measured against the last known area at (400,
    // 150) it would be at (0.75, 0.75) and add a third sample, so the count of two below proves
    // that these readings are skipped.
    pointer.set_window(std::nullopt, {700, 300, false});
    ASSERT_TRUE(pointer.await_fresh_read());
    // Back elsewhere, with the pointer over its middle.
    pointer.set_window(platform::ScreenArea{500, 200, 400, 200}, {700, 300, false});
    ASSERT_TRUE(pointer.await_fresh_read());
    const auto samples = stop_and_join(sampler);

    ASSERT_EQ(samples.size(), 2u) << describe(samples);
    EXPECT_EQ(std::pair(samples[0].x, samples[0].y), std::pair(0.25, 0.25));
    // (700, 300) in the window now at (500, 200) is 200 / 400 and 100 / 200.
    EXPECT_EQ(std::pair(samples[1].x, samples[1].y), std::pair(0.5, 0.5));
}

TEST_F(CursorSamplerThread, ReadsNothingWhilePaused) {
    pointer.set(platform::PointerPosition{300, 150, false});
    // Paused before the sampler starts, so that not even a first tick can read the pointer.
    clock->pause();
    CursorSampler sampler = start();
    // Several ticks' worth: a sampler ignoring the pause would have read the pointer by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(pointer.reads(), 0);
    clock->resume();
    ASSERT_TRUE(pointer.await_fresh_read());
    const auto samples = stop_and_join(sampler);
    // The pointer rests throughout, so however many ticks follow the resume, they make one sample.
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].x, 0.5);
}

TEST_F(CursorSamplerThread, FaultInsideThreadYieldsEmptyList) {
    pointer.set(platform::PointerPosition{300, 150, false});
    CursorSampler sampler = start();
    ASSERT_TRUE(pointer.await_fresh_read());
    pointer.start_throwing();
    const int reads_at_fault = pointer.reads();
    // The thread ends by itself; it needs no stop flag to be joined.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pointer.reads() == reads_at_fault && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The awaited reads had already given a sample at (0.5, 0.5), so an empty list means that a
    // fault discards everything gathered before it. It also shows that the exception stays inside
    // the thread, where an uncaught one would end the whole process.
    EXPECT_TRUE(sampler.join().empty());
}

TEST_F(CursorSamplerThread, DroppedWithoutJoinStopsItsThread) {
    {
        CursorSampler sampler = start();
        ASSERT_TRUE(pointer.await_fresh_read());
    }
    // Copies of a stop_source share one state and this test never requests a stop itself, so the
    // request seen here was made when the sampler went out of scope.
    EXPECT_TRUE(stop.stop_requested());
}

// ---- cursor.json ----------------------------------------------------------------------------------

TEST(CursorJson, SerializesCompactWithMembersInOrder) {
    // Whole numbers are written with ".0", a third gets the sixteen digits that read back as the
    // same double, and "outside" does not appear for samples inside the rectangle.
    CursorTrack track{{0, 0, 1280, 720}, 1.0, {{1.25, 0.5, 0.3125, Down}, {2.0, 0.1, 1.0 / 3.0, Move}}};
    EXPECT_EQ(serialize_cursor_track(track),
              R"({"captureRect":{"x":0.0,"y":0.0,"width":1280.0,"height":720.0},"scaleFactor":1.0,)"
              R"("samples":[{"t":1.25,"x":0.5,"y":0.3125,"kind":"down"},)"
              R"({"t":2.0,"x":0.1,"y":0.3333333333333333,"kind":"move"}]})");

    // A negative origin is valid, as for a display left of the main one, and a track without
    // samples still has its "samples" member.
    CursorTrack empty{{-1920, 0, 1920, 1080}, 0.5, {}};
    EXPECT_EQ(serialize_cursor_track(empty),
              R"({"captureRect":{"x":-1920.0,"y":0.0,"width":1920.0,"height":1080.0},"scaleFactor":0.5,"samples":[]})");
}

TEST(CursorJson, MarksSamplesOutsideAndReadsFilesWrittenBeforeTheMark) {
    CursorTrack track{{0, 0, 640, 360}, 1.0, {{0.5, 0.0, 0.5, Down, true}, {1.0, 0.25, 0.5, Move}}};
    const std::string text = serialize_cursor_track(track);
    EXPECT_EQ(text, R"({"captureRect":{"x":0.0,"y":0.0,"width":640.0,"height":360.0},"scaleFactor":1.0,)"
                    R"("samples":[{"t":0.5,"x":0.0,"y":0.5,"kind":"down","outside":true},)"
                    R"({"t":1.0,"x":0.25,"y":0.5,"kind":"move"}]})");
    auto read = parse_cursor_track(text);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_TRUE(same_samples(read->samples, track.samples)) << describe(read->samples);

    // Lacks "outside", which has to be read as false, and writes its numbers as integers, which
    // have to be accepted as doubles.
    auto old = parse_cursor_track(
        R"({"captureRect":{"x":0,"y":0,"width":1,"height":1},"scaleFactor":1,"samples":[{"t":0,"x":1,"y":0,"kind":"down"}]})");
    ASSERT_TRUE(old.ok()) << old.error();
    ASSERT_EQ(old->samples.size(), 1u);
    EXPECT_FALSE(old->samples[0].outside);
}

// JSON has no notation for NaN or infinity, so null stands in their place and the text stays valid
// JSON. Only writing is checked here.
TEST(CursorJson, NonFiniteNumbersAreNull) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    CursorTrack track{{0, 0, 10, 10}, inf, {{nan, 0.0, 1.0, Up}}};
    EXPECT_EQ(serialize_cursor_track(track),
              R"({"captureRect":{"x":0.0,"y":0.0,"width":10.0,"height":10.0},"scaleFactor":null,)"
              R"("samples":[{"t":null,"x":0.0,"y":1.0,"kind":"up"}]})");
}

// Divisions by 801 and 599 give fractions with no short decimal form. As same_samples compares
// exactly, this passes only if the writer puts out enough digits to restore every bit.
TEST(CursorJson, ReadsBackTheSameDoubles) {
    CursorTrack track{{12.5, -3, 801, 599}, 0.75, {}};
    for (int i = 0; i < 50; ++i)
        track.samples.push_back({i * 0.016666667 + 1e-7, i / 801.0, 1.0 - i / 599.0, i % 3 == 0 ? Down : Move});
    auto read = parse_cursor_track(serialize_cursor_track(track));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->capture_rect.x, 12.5);
    EXPECT_EQ(read->capture_rect.height, 599.0);
    EXPECT_EQ(read->scale_factor, 0.75);
    EXPECT_TRUE(same_samples(read->samples, track.samples));
}

TEST(CursorJson, ParseRejectsMalformedTracksSayingWhere) {
    // Ends inside the open sample list, so each case adds its samples and then closes the list and
    // the track itself.
    const std::string head = R"({"captureRect":{"x":0,"y":0,"width":1,"height":1},"scaleFactor":1,"samples":[)";
    // Ends in a comma so that another sample can follow. Messages count samples from 1: after one
    // of these the faulty sample is number 2, after two it is number 3.
    const std::string good = R"({"t":0,"x":0,"y":0,"kind":"up"},)";
    const auto outside = [&](const std::string& value) {
        return head + good + good + R"({"t":0,"x":0,"y":0,"kind":"up","outside":)" + value + "}]}";
    };
    // An array of 1,000,001 elements where a boolean belongs. It must be refused with the same
    // message as a plain 1, however long the value is.
    std::string huge_list = "[";
    for (int i = 0; i < 1'000'000; ++i) huge_list += "true,";
    huge_list += "true]";
    // Pairs of input and message. 1e400 is too large for a double and must be refused, not read as
    // infinity; the 100000 open brackets must end at the nesting limit with an ordinary error.
    const std::pair<std::string, std::string> cases[] = {
        {"not json", "cursor.json 不是有效的 JSON："},
        {R"({"captureRect":{"x":1e400,"y":0,"width":1,"height":1},"scaleFactor":1,"samples":[]})", "cursor.json 不是有效的 JSON："},
        {head + std::string(100000, '['), "cursor.json 不是有效的 JSON：JSON 嵌套超过 256 层"},
        {R"([])", "cursor.json 不是 JSON 对象"},
        {R"({"scaleFactor":1.0,"samples":[]})", "cursor.json 缺少 \"captureRect\""},
        {R"({"captureRect":{"x":0,"y":0,"width":1},"scaleFactor":1.0,"samples":[]})", "captureRect 缺少 \"height\""},
        {R"({"captureRect":{"x":0,"y":0,"width":1,"height":1},"scaleFactor":"1","samples":[]})",
         "cursor.json 的 \"scaleFactor\" 不是数字"},
        {R"({"captureRect":{"x":0,"y":0,"width":1,"height":1},"scaleFactor":1})", "cursor.json 缺少 \"samples\""},
        {head + good + "7]}", "第 2 个样本不是对象"},
        {head + R"({"t":0,"x":"0","y":0,"kind":"up"}]})", "第 1 个样本 的 \"x\" 不是数字"},
        {head + good + R"({"t":0,"x":0,"y":0,"kind":"click"}]})", "第 2 个样本的 \"kind\" 无效"},
        {outside("1"), "第 3 个样本的 \"outside\" 不是 true 或 false"},
        {outside(R"("true")"), "第 3 个样本的 \"outside\" 不是 true 或 false"},
        {outside("null"), "第 3 个样本的 \"outside\" 不是 true 或 false"},
        {outside(R"({"outside":{"outside":true}})"), "第 3 个样本的 \"outside\" 不是 true 或 false"},
        {outside(huge_list), "第 3 个样本的 \"outside\" 不是 true 或 false"},
    };
    for (const auto& [text, message] : cases) {
        // Cut to 120 bytes, because the longest input is about 5 MB and would flood the output of
        // a failed case.
        SCOPED_TRACE(text.substr(0, 120));
        auto read = parse_cursor_track(text);
        ASSERT_FALSE(read.ok());
        // The parser's own words follow a "：".
        const bool parser_words = message.ends_with("：") && read.error().starts_with(message);
        // A message ending in the full-width colon is only the beginning of the error, as what
        // follows is the JSON parser's wording. Every other message has to match in full.
        EXPECT_TRUE(parser_words || read.error() == message) << read.error();
    }
}

TEST(CursorJson, WriteReplacesFileWholeAndLeavesNoTemporary) {
    TempDir dir;
    const fs::path path = dir.path() / "cursor.json";
    // Longer than the new text, so bytes left over from the old file would show up in the
    // comparison.
    test::write_file(path, std::string(5000, 'x'));
    CursorTrack track{{0, 0, 100, 100}, 2.0, {{0.5, 0.25, 0.75, Move}}};
    ASSERT_TRUE(write_cursor_json(path, track).ok());
    EXPECT_EQ(test::read_file(path), serialize_cursor_track(track));
    std::vector<fs::path> entries(fs::directory_iterator(dir.path()), fs::directory_iterator());
    // The directory holds the target and nothing else, so a temporary left under any name would
    // fail this.
    EXPECT_EQ(entries, std::vector<fs::path>{path});
}

TEST(CursorJson, WriteFailureGivesSystemText) {
    TempDir dir;
    // The parent directory is never created, so the write cannot even open a file there and the
    // system reports error 2.
    const fs::path path = dir.path() / "gone" / "cursor.json";
    const Status written = write_cursor_json(path, CursorTrack{});
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "No such file or directory (os error 2)");
    // A directory standing at the name: the rename fails and the temporary is cleaned up.
    fs::create_directory(dir.path() / "cursor.json");
    EXPECT_FALSE(write_cursor_json(dir.path() / "cursor.json", CursorTrack{}).ok());
    EXPECT_FALSE(fs::exists(dir.path() / "cursor.json.tmp"));
}

}  // namespace
}  // namespace vornel::recorder
