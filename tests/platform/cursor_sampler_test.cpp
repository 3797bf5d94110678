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
    auto started = CursorSampler::start(*displays, rect, clock, stop);
    ASSERT_TRUE(started.ok()) << started.error();
    CursorSampler sampler = std::move(started).value();

    ASSERT_NO_FATAL_FAILURE(act({"mousemove", "500", "250"}));
    ASSERT_NO_FATAL_FAILURE(act({"mousemove", "900", "450"}));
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
    };
    // (1200, 700) clamps to the corner already sampled at (900, 450), so it has no sample of
    // its own; (700, 350) came during the pause.
    const std::vector<Expected> expected = {
        {0.0, 0.0, CursorKind::Move},   {0.5, 0.5, CursorKind::Move},   {1.0, 1.0, CursorKind::Move},
        {0.0, 0.625, CursorKind::Move}, {0.25, 0.25, CursorKind::Move}, {0.25, 0.25, CursorKind::Down},
        {0.25, 0.25, CursorKind::Up},   {0.5, 0.0, CursorKind::Move},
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
        if (i > 0) {
            EXPECT_GT(samples[i].t, samples[i - 1].t) << "sample " << i;
        }
    }
    EXPECT_LE(samples[samples.size() - 2].t, paused_at);
    EXPECT_GE(samples.back().t, paused_at);
}

}  // namespace
}  // namespace vornel::recorder
