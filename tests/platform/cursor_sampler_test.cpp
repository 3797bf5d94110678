#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/recorder/cursor_track.h"
#include "platform/linux/x11_displays.h"
#include "support/xvfb.h"

namespace vornel::recorder {
namespace {

// The X server's pointer, counting how often the sampler has read it, so the test knows when a
// position it set has been seen.
class CountingDisplays final : public platform::Displays {
public:
    explicit CountingDisplays(std::unique_ptr<platform::Displays> inner) : m_inner(std::move(inner)) {}

    Result<std::vector<platform::DisplayInfo>> list() override { return m_inner->list(); }
    Result<platform::PointerPosition> pointer() override {
        auto answer = m_inner->pointer();
        ++m_reads;
        return answer;
    }

    Result<platform::ScreenArea> window_area(uint32_t window_id) override { return m_inner->window_area(window_id); }
    Result<std::unique_ptr<platform::ButtonEvents>> watch_buttons() override { return m_inner->watch_buttons(); }

    int reads() const { return m_reads.load(); }

private:
    std::unique_ptr<platform::Displays> m_inner;
    std::atomic<int> m_reads{0};
};

class CursorSamplerOnX11 : public test::XvfbTest {
protected:
    std::vector<std::pair<std::string, std::string>> programs_needed() const override {
        return {{"xdotool", "xdotool"}};
    }

    // Runs xdotool, then waits until the sampler has read the pointer twice more: at least one
    // read began after the input reached the server.
    void act(std::vector<std::string> args) {
        auto done = test::xdotool(std::move(args));
        ASSERT_TRUE(done.ok()) << done.error();
        const int target = displays->reads() + 2;
        ASSERT_TRUE(test::wait_until([&] { return displays->reads() >= target; }, std::chrono::seconds(10)));
    }

    // The first sample is where the recording begins only if it is read before the first move.
    void wait_for_first_read() {
        ASSERT_TRUE(test::wait_until([&] { return displays->reads() >= 1; }, std::chrono::seconds(10)));
    }

    std::unique_ptr<CountingDisplays> displays;
};

TEST_F(CursorSamplerOnX11, FollowsScriptedPointerPathWithClickAndPause) {
    auto x11 = platform::x11::X11Displays::open();
    ASSERT_TRUE(x11.ok()) << x11.error();
    displays = std::make_unique<CountingDisplays>(std::move(x11).value());
    // Where the recording begins, before the sampler starts.
    ASSERT_TRUE(test::xdotool({"mousemove", "100", "50"}).ok());

    // 800 × 400 at (100, 50) on the 1280 × 720 screen.
    const CaptureRect rect{100, 50, 800, 400};
    auto clock = std::make_shared<RecordingClock>();
    std::stop_source stop;
    auto started = CursorSampler::start(*displays, CursorArea{rect, std::nullopt}, clock, stop);
    ASSERT_TRUE(started.ok()) << started.error();
    CursorSampler sampler = std::move(started).value();
    ASSERT_NO_FATAL_FAILURE(wait_for_first_read());

    ASSERT_NO_FATAL_FAILURE(act({"mousemove", "500", "250"}));
    ASSERT_NO_FATAL_FAILURE(act({"mousemove", "899", "449"}));   // its bottom-right pixel
    ASSERT_NO_FATAL_FAILURE(act({"mousemove", "1200", "700"}));  // beyond the bottom-right corner
    ASSERT_NO_FATAL_FAILURE(act({"mousemove", "20", "300"}));    // left of the rectangle
    ASSERT_NO_FATAL_FAILURE(act({"mousemove", "300", "150"}));
    ASSERT_NO_FATAL_FAILURE(act({"mousedown", "1"}));
    ASSERT_NO_FATAL_FAILURE(act({"mouseup", "1"}));

    // Moves while paused leave nothing; the first sample after the resume is where the pointer
    // is then, later on the timeline than everything before.
    clock->pause();
    const double paused_at = clock->elapsed_secs();
    ASSERT_TRUE(test::xdotool({"mousemove", "700", "350"}).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(test::xdotool({"mousemove", "500", "50"}).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    clock->resume();
    const int reads_at_resume = displays->reads();
    ASSERT_TRUE(test::wait_until([&] { return displays->reads() >= reads_at_resume + 2; }, std::chrono::seconds(10)));

    stop.request_stop();
    const auto samples = sampler.join();

    struct Expected {
        double x, y;
        CursorKind kind;
        bool outside = false;
    };
    // Out beyond the corner the pointer has no position: one outside sample, also for the
    // move on to the left of the rectangle; (700, 350) came during the pause.
    const std::vector<Expected> expected = {
        {0.0, 0.0, CursorKind::Move},
        {0.5, 0.5, CursorKind::Move},
        {799.0 / 800, 399.0 / 400, CursorKind::Move},
        {1.0, 1.0, CursorKind::Move, true},
        {0.25, 0.25, CursorKind::Move},
        {0.25, 0.25, CursorKind::Down},
        {0.25, 0.25, CursorKind::Up},
        {0.5, 0.0, CursorKind::Move},
    };

    ASSERT_EQ(samples.size(), expected.size()) << [&] {
        std::string out;
        for (const auto& s : samples)
            out += "(" + std::to_string(s.x) + ", " + std::to_string(s.y) + ", " +
                   std::string(cursor_kind_name(s.kind)) + ") ";
        return out;
    }();
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].x, expected[i].x) << "sample " << i;
        EXPECT_EQ(samples[i].y, expected[i].y) << "sample " << i;
        EXPECT_EQ(samples[i].kind, expected[i].kind) << "sample " << i;
        EXPECT_EQ(samples[i].outside, expected[i].outside) << "sample " << i;
        if (i > 0) {
            EXPECT_GT(samples[i].t, samples[i - 1].t) << "sample " << i;
        }
    }
    EXPECT_LE(samples[samples.size() - 2].t, paused_at);
    EXPECT_GE(samples.back().t, paused_at);
}

// XTEST's clicks press and release in one instant, far within a tick: each is in the track, from
// the server's button events.
TEST_F(CursorSamplerOnX11, RecordsEveryInstantClick) {
    auto x11 = platform::x11::X11Displays::open();
    ASSERT_TRUE(x11.ok()) << x11.error();
    displays = std::make_unique<CountingDisplays>(std::move(x11).value());
    ASSERT_TRUE(test::xdotool({"mousemove", "300", "150"}).ok());

    auto clock = std::make_shared<RecordingClock>();
    std::stop_source stop;
    auto started = CursorSampler::start(*displays, CursorArea{CaptureRect{100, 50, 800, 400}, std::nullopt}, clock, stop);
    ASSERT_TRUE(started.ok()) << started.error();
    CursorSampler sampler = std::move(started).value();
    ASSERT_NO_FATAL_FAILURE(wait_for_first_read());
    ASSERT_NO_FATAL_FAILURE(act({"mousemove", "500", "250"}));
    std::vector<std::string> clicks;
    for (int i = 0; i < 10; ++i) clicks.insert(clicks.end(), {"click", "1", "sleep", "0.05"});
    ASSERT_NO_FATAL_FAILURE(act(clicks));
    stop.request_stop();
    const auto samples = sampler.join();

    std::string kinds;
    for (const CursorSample& s : samples) kinds += s.kind == CursorKind::Down ? 'D' : s.kind == CursorKind::Up ? 'U' : 'm';
    EXPECT_EQ(kinds, "mmDUDUDUDUDUDUDUDUDUDU");
    for (const CursorSample& s : samples) {
        if (s.kind != CursorKind::Move) {
            EXPECT_EQ(std::pair(s.x, s.y), std::pair(0.5, 0.5));
        }
    }
}

}  // namespace
}  // namespace vornel::recorder
