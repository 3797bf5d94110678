/*
 * Tests the screen capture path from listing sources to the running frame stream, with displays,
 * windows and grabbers replaced by fakes. start_capture resolves the source id, opens a grabber on
 * the fake and succeeds once a first frame has come; while its capture thread runs, the grabbed
 * BGRA pictures arrive as planar YUV frames on a channel of fixed size. Tests script the grabber
 * before the start, read the channel and stop the handle. Draining waits for the channel to close,
 * so it comes after a stop or a lost source. The last tests call the scaling and conversion
 * functions directly.
 */
#include "core/recorder/capture_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "base/worker_pool.h"
#include "core/bridge/dispatcher.h"
#include "core/recorder/capture_sources.h"
#include "core/recorder/recorder_commands.h"
#include "platform/windows.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace vornel::recorder {
namespace {

using namespace std::chrono_literals;
using platform::GrabStatus;
using platform::WindowInfo;

constexpr uint32_t kRed = 0xFFFF0000;  // as a little-endian BGRA word
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kBlack = 0xFF000000;

VideoFrame solid_frame(uint32_t width, uint32_t height, uint32_t colour) {
    VideoFrame frame;
    frame.width = width;
    frame.height = height;
    frame.bytes_per_row = width * 4;
    frame.pixels.resize(size_t(frame.bytes_per_row) * height);
    // The lowest byte of the word goes first, so kRed is stored as 00 00 FF FF: blue, green, red,
    // alpha.
    for (size_t i = 0; i < frame.pixels.size(); i += 4)
        for (int c = 0; c < 4; ++c) frame.pixels[i + c] = uint8_t(colour >> (8 * c));
    return frame;
}

// Rebuilds the word solid_frame wrote, so results compare directly with the colour constants. Rows
// are found by bytes_per_row, not by width.
uint32_t pixel_at(const VideoFrame& frame, uint32_t x, uint32_t y) {
    const uint8_t* p = frame.pixels.data() + size_t(y) * frame.bytes_per_row + size_t(x) * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Luma, blue and red difference of a video pixel.
using Yuv = std::tuple<int, int, int>;
constexpr Yuv kRedYuv{82, 90, 240};  // BT.601, limited range
constexpr Yuv kBlueYuv{41, 240, 110};

// Planes lie one after another: full-size luma, then blue and red difference at half width and
// half height. For pixel (99, 49) of a 100×50 frame luma is at 49 * 100 + 99 = 4999, the chroma
// offset is 24 * 50 + 49 = 1249, and so blue is at 6249 and red at 7499, the last of 7500 bytes.
// Width and height must be even.
Yuv yuv_at(const YuvFrame& frame, uint32_t x, uint32_t y) {
    const size_t luma_bytes = size_t(frame.width) * frame.height;
    const size_t chroma = size_t(y / 2) * (frame.width / 2) + x / 2;
    return {frame.planes[size_t(y) * frame.width + x], frame.planes[luma_bytes + chroma],
            frame.planes[luma_bytes + luma_bytes / 4 + chroma]};
}

// What the fake's grabbers give, frame after frame (`n` counts from 0). By default solid red
// frames of the opened area's or window's size.
using GrabScript = std::function<GrabStatus(uint64_t n, VideoFrame& frame)>;

// Shared by the fake and its grabbers, so the count can still be read after a capture and its
// grabber are gone. Atomic because a capture thread adds to it while the test may read.
struct GrabberLog {
    std::atomic<uint64_t> frames_given{0};
};

class ScriptedGrabber final : public platform::FrameGrabber {
public:
    ScriptedGrabber(GrabScript script, std::shared_ptr<GrabberLog> log)
        : m_script(std::move(script)), m_log(std::move(log)) {}

    GrabStatus grab(BgraView& picture) override {
        const GrabStatus status = m_script(m_calls++, m_frame);
        if (status == GrabStatus::Frame) {
            m_log->frames_given.fetch_add(1);
            // The picture is a view into m_frame, so it is valid only until the next grab rewrites
            // that frame.
            picture = m_frame.view();
        }
        return status;
    }

private:
    VideoFrame m_frame;
    GrabScript m_script;
    std::shared_ptr<GrabberLog> m_log;
    uint64_t m_calls = 0;
};

// Windows and grabbers as scripted; remembers what was opened.
class FakeScreenCapture final : public platform::ScreenCapture {
public:
    Status access;
    Result<std::vector<WindowInfo>> window_list = std::vector<WindowInfo>{};
    std::optional<std::string> open_failure;
    GrabScript script;  // unset: solid red frames of the requested size
    std::shared_ptr<GrabberLog> log = std::make_shared<GrabberLog>();

    // Both lists note the request before open_failure is looked at, so an entry means an attempt,
    // not a grabber that opened.
    std::vector<platform::ScreenArea> display_grabbers;
    std::vector<uint32_t> window_grabbers;
    int access_checks = 0;
    bool through_portal = false;

    bool reads_wayland() const override { return through_portal; }
    Status check_access() override {
        ++access_checks;
        return access;
    }
    Result<std::vector<WindowInfo>> windows() override { return window_list; }
    Result<std::unique_ptr<platform::FrameGrabber>> open_display_grabber(const platform::ScreenArea& area) override {
        display_grabbers.push_back(area);
        return grabber(area.width, area.height);
    }
    Result<std::unique_ptr<platform::FrameGrabber>> open_window_grabber(uint32_t id) override {
        window_grabbers.push_back(id);
        for (const WindowInfo& window : *window_list)
            if (window.id == id) return grabber(window.width, window.height);
        return make_error("no such window");
    }

private:
    Result<std::unique_ptr<platform::FrameGrabber>> grabber(uint32_t width, uint32_t height) {
        if (open_failure) return make_error(*open_failure);
        // The sizes are captured by value because the grabber runs after this call has returned.
        // The script is copied into each grabber, whose own counter starts at 0, so n restarts
        // with each capture.
        GrabScript chosen = script ? script : [width, height](uint64_t, VideoFrame& frame) {
            frame = solid_frame(width, height, kRed);
            return GrabStatus::Frame;
        };
        return std::unique_ptr<platform::FrameGrabber>(new ScriptedGrabber(chosen, log));
    }
};

// Fills in what a listed window needs: normal, viewable and owned by a process other than the
// test. The fixed position 10, 20 comes back as the reported rect of window captures.
WindowInfo window(uint32_t id, std::string title, std::string app, uint32_t width, uint32_t height) {
    WindowInfo info;
    info.id = id;
    info.title = std::move(title);
    info.app_name = std::move(app);
    info.x = 10;
    info.y = 20;
    info.width = width;
    info.height = height;
    info.pid = 1;
    info.normal = true;
    info.viewable = true;
    return info;
}

// Capture threads of this process that are still running.
int capture_threads() {
    // Reads the name of each thread from /proc. A thread that ends during the walk yields an empty
    // name and is not counted.
    int count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // Linux keeps at most 15 characters of a thread's name, so the constant is cut to the same
        // length before comparing.
        if (name == std::string(kCaptureThreadName).substr(0, 15)) ++count;
    }
    return count;
}

// Tests the condition first and the deadline second, so something already true succeeds at once.
// Gives up after 10 s.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Receives until the channel is closed and drained; the number of frames received.
size_t drain(FrameChannel& frames) {
    size_t received = 0;
    while (!frames.finished()) {
        // Each receive waits at most 100 ms and may return nothing, in which case finished() is
        // asked again. The loop ends only with the channel closed, so stop the capture or lose the
        // source first.
        if (frames.recv_until(std::chrono::steady_clock::now() + 100ms)) ++received;
    }
    return received;
}

class CaptureTest : public ::testing::Test {
protected:
    CaptureTest() {
        platform::DisplayInfo main{7, 0, 0, 1920, 1080, 1.0, true};
        // The second display starts at x = 1920, to the right of the first, so that a reported
        // place shows whether the display's offset was applied.
        platform::DisplayInfo side{9, 1920, 0, 1280, 1024, 1.0, false};
        displays.displays = std::vector{main, side};
    }

    Result<CaptureHandle> start(const std::string& source, std::optional<CropRect> crop = std::nullopt,
                                std::chrono::milliseconds timeout = kFirstFrameTimeout) {
        CaptureRequest request;
        request.source_id = source;
        request.fps = 60;
        request.crop = crop;
        return start_capture(capture, displays, request, timeout);
    }

    // The environment of an X11 desktop session, whatever the tests run in.
    test::ScopedEnv m_smoke{"VORNEL_SMOKE_TEST", nullptr};
    test::ScopedEnv m_session{"XDG_SESSION_TYPE", "x11"};
    test::ScopedEnv m_wayland{"WAYLAND_DISPLAY", nullptr};
    test::FakeDisplays displays;
    FakeScreenCapture capture;
};

// ---------------------------------------------------------------------------------------------
// Listing sources

TEST_F(CaptureTest, ListsDisplaysThenTheWindowsWorthOffering) {
    WindowInfo own = window(104, "Vornel", "vornel", 800, 600);
    own.pid = uint32_t(::getpid());
    // The desktop program's library window, listed from another process (the command line).
    WindowInfo other_vornel = window(111, "Vornel", platform::kShellWindowClass, 1100, 720);
    // A process id of 0 does not keep a window out of the list.
    WindowInfo unknown_owner = window(108, "No pid", "", 300, 300);
    unknown_owner.pid = 0;
    WindowInfo dock = window(105, "Panel", "Dock", 1920, 200);
    dock.normal = false;
    WindowInfo hidden = window(106, "Hidden", "Files", 400, 400);
    hidden.viewable = false;
    // The size limit is 96 pixels on each side: 96×96 is listed, 95×400 and 400×95 are not. A
    // title of white space only is left out too, and bytes that are not valid UTF-8 become U+FFFD
    // so that the answer can be written as JSON.
    capture.window_list = std::vector{
        window(101, "Inbox", "Thunderbird", 1200, 800),
        window(102, "Narrow", "Tool", 95, 400),
        window(103, " \t\u3000", "Blank", 400, 400),
        own,
        other_vornel,
        dock,
        hidden,
        window(107, " Notes ", "", 96, 96),
        unknown_owner,
        window(109, "Flat", "Tool", 400, 95),
        window(110, "bad \xff bytes", "App\xfe", 200, 200),
    };
    WorkerPool pool(1, "test-async");
    Dispatcher dispatcher(pool);
    register_capture_source_commands(dispatcher, displays, capture);

    auto listed = dispatcher.call("list_capture_sources", Json::object(), {"recorder"});
    ASSERT_TRUE(listed.ok()) << listed.error();
    // Displays come first and are numbered by place in the list, not by id: id 7 is titled 1 and
    // id 9 is titled 2. The windows follow in the order given; window 101 shows its application's
    // name before its title.
    const Json expected = Json::parse(R"([
        {"id":"display:7","kind":"display","title":"显示器 1","width":1920,"height":1080,"isPrimary":true,"chosenByDesktop":false},
        {"id":"display:9","kind":"display","title":"显示器 2","width":1280,"height":1024,"isPrimary":false,"chosenByDesktop":false},
        {"id":"window:101","kind":"window","title":"Thunderbird — Inbox","width":1200,"height":800,"isPrimary":false,"chosenByDesktop":false},
        {"id":"window:107","kind":"window","title":" Notes ","width":96,"height":96,"isPrimary":false,"chosenByDesktop":false},
        {"id":"window:108","kind":"window","title":"No pid","width":300,"height":300,"isPrimary":false,"chosenByDesktop":false},
        {"id":"window:110","kind":"window","title":"App\ufffd — bad \ufffd bytes","width":200,"height":200,"isPrimary":false,"chosenByDesktop":false}
    ])");
    EXPECT_EQ(to_compact_json(*listed), to_compact_json(expected));

    // Only a choice the desktop made can be made again.
    auto forgotten = dispatcher.call("choose_other_source", Json::object(), {"recorder"});
    ASSERT_FALSE(forgotten.ok());
    EXPECT_EQ(forgotten.error(), platform::kNoChoiceToForget);
}

TEST_F(CaptureTest, ADisplayTheSystemNamesIsListedByThatName) {
    auto named = displays.displays.value();
    named[1].title = "桌面选择的画面（显示器或窗口）";
    displays.displays = named;
    auto listed = list_capture_sources(displays, capture);
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_EQ((*listed)[0].title, "显示器 1");
    EXPECT_EQ((*listed)[1].title, "桌面选择的画面（显示器或窗口）");
}

TEST_F(CaptureTest, TheSelfCheckModeFailsWithoutAskingTheSystem) {
    test::ScopedEnv smoke("VORNEL_SMOKE_TEST", "");
    auto listed = list_capture_sources(displays, capture);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error(), kScreenPermissionText);
    auto started = start("display:7");
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), kScreenPermissionText);
    // Still 0 after a listing and a start, so the refusal comes before the fake is asked for
    // access.
    EXPECT_EQ(capture.access_checks, 0);
    EXPECT_TRUE(capture.display_grabbers.empty());
}

TEST_F(CaptureTest, AWaylandSessionIsRefusedUnlessReadThroughThePortal) {
    const std::string expected = std::string("当前系统不支持此操作: ") + kWaylandUnsupportedText;
    struct Case {
        const char* session_type;
        const char* wayland_display;
    };
    // One sign of Wayland is enough: the session type or a WAYLAND_DISPLAY value, which counts
    // even when the session type says x11.
    for (const Case c : {Case{"wayland", nullptr}, Case{"x11", "wayland-0"}, Case{nullptr, "wayland-1"}}) {
        test::ScopedEnv session("XDG_SESSION_TYPE", c.session_type);
        test::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland_display);
        EXPECT_TRUE(is_wayland_session());
        auto listed = list_capture_sources(displays, capture);
        ASSERT_FALSE(listed.ok());
        EXPECT_EQ(listed.error(), expected);
        auto started = start("display:7");
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error(), expected);
    }
    EXPECT_TRUE(capture.display_grabbers.empty());

    test::ScopedEnv session("XDG_SESSION_TYPE", "wayland");
    capture.through_portal = true;
    auto through_portal = list_capture_sources(displays, capture);
    ASSERT_TRUE(through_portal.ok());
    EXPECT_TRUE((*through_portal)[0].chosen_by_desktop);
    EXPECT_TRUE(start("display:7").ok());

    test::ScopedEnv no_session("XDG_SESSION_TYPE", nullptr);
    test::ScopedEnv empty("WAYLAND_DISPLAY", "");
    EXPECT_FALSE(is_wayland_session());
}

TEST_F(CaptureTest, FailuresToReadTheScreenSayWhy) {
    const std::string permission = kScreenPermissionText;
    // The failures pile up: each later one is added while the earlier stay in place, so the
    // message shows which step is asked first. Access comes before displays and displays before
    // windows. Only the access error is passed on as it is.
    capture.window_list = make_error("窗口列表不可用");
    auto listed = list_capture_sources(displays, capture);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error(), "读取录制源失败: 窗口列表不可用。" + permission);

    displays.displays = make_error("显示器列表不可用");
    listed = list_capture_sources(displays, capture);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error(), "读取录制源失败: 显示器列表不可用。" + permission);

    capture.access = make_error("无法连接 X 显示服务器");
    listed = list_capture_sources(displays, capture);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error(), "无法连接 X 显示服务器");
}

// ---------------------------------------------------------------------------------------------
// Starting a capture

// A display is grabbed whole or cropped to an even size, a window by its id (a crop is for
// displays only); each is reported with its place, its pixel size and the first frame's size.
TEST_F(CaptureTest, EachSourceIsGrabbedAndReported) {
    using Rect = std::tuple<double, double, double, double>;
    using Area = std::tuple<int32_t, int32_t, uint32_t, uint32_t>;
    using Size = std::pair<uint32_t, uint32_t>;
    struct Case {
        const char* source;
        std::optional<CropRect> crop;
        // What was opened: the display grabber's area, or the window's grabber by id.
        std::vector<Area> displays_opened;
        std::vector<uint32_t> windows_opened;
        Rect rect;
        Size pixels;
        std::optional<double> scale;
        // The first frame's size and plane bytes, and the colour of its last pixel; unchecked when none.
        std::optional<Size> frame_size;
        std::optional<size_t> frame_bytes;
        std::optional<Yuv> last_pixel;
    };
    // Fields not given are empty: an empty optional skips its check, while an empty list asserts
    // that nothing of that kind was opened. The crop is relative to the display, so 10, 20 on the
    // display at 1920, 0 opens 1930, 20. Its 101×51 pixels lose the odd column and row, which
    // gives a scale of 100 / 101 and 100 * 50 * 3 / 2 = 7500 bytes. The window case ignores its
    // crop.
    const Case cases[] = {
        {.source = "display:9",
         .displays_opened = {{1920, 0, 1280, 1024}},
         .rect = {1920, 0, 1280, 1024},
         .pixels = {1280, 1024},
         .scale = 1.0,
         .frame_size = Size{1280, 1024},
         .last_pixel = kRedYuv},
        {.source = "display:9",
         .crop = CropRect{10, 20, 101, 51},
         .displays_opened = {{1930, 20, 101, 51}},
         .rect = {1930, 20, 101, 51},
         .pixels = {100, 50},
         .scale = 100.0 / 101.0,
         .frame_size = Size{100, 50},
         .frame_bytes = 7500},
        {.source = "window:41",
         .crop = CropRect{0, 0, 10, 10},
         .windows_opened = {41},
         .rect = {10, 20, 640, 480},
         .pixels = {640, 480}},
    };
    capture.window_list = std::vector{window(41, "Editor", "Code", 640, 480), window(42, "Other", "X", 300, 300)};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + (c.crop ? " cropped" : ""));
        // The fake appends across captures, so both lists start afresh for each case.
        capture.display_grabbers.clear();
        capture.window_grabbers.clear();
        auto handle = start(c.source, c.crop);
        ASSERT_TRUE(handle.ok()) << handle.error();
        std::vector<Area> displays_opened;
        for (const platform::ScreenArea& area : capture.display_grabbers)
            displays_opened.emplace_back(area.x, area.y, area.width, area.height);
        EXPECT_EQ(displays_opened, c.displays_opened);
        EXPECT_EQ(capture.window_grabbers, c.windows_opened);
        const CaptureReady& ready = handle->ready;
        EXPECT_EQ(std::tuple(ready.rect.x, ready.rect.y, ready.rect.width, ready.rect.height), c.rect);
        EXPECT_EQ(std::pair(ready.pixel_width, ready.pixel_height), c.pixels);
        if (c.scale) {
            EXPECT_DOUBLE_EQ(ready.scale, *c.scale);
        }
        if (c.frame_size) {
            auto frame = handle->frames->recv_until(std::chrono::steady_clock::now() + 10s);
            ASSERT_TRUE(frame);
            EXPECT_EQ(std::pair(frame->width, frame->height), *c.frame_size);
            if (c.frame_bytes) {
                EXPECT_EQ(frame->planes.size(), *c.frame_bytes);
            }
            if (c.last_pixel) {
                EXPECT_EQ(yuv_at(*frame, frame->width - 1, frame->height - 1), *c.last_pixel);
            }
        }
        handle->stop();
        // Returns once the channel has closed, so the queue of one case is emptied before the next
        // starts.
        drain(*handle->frames);
    }
}

TEST_F(CaptureTest, BadSourcesAreRefusedBeforeAnythingIsOpened) {
    capture.window_list = std::vector{window(41, "Editor", "Code", 640, 480)};
    displays.displays = std::vector{platform::DisplayInfo{7, 0, 0, 1920, 1080, 1.0, true},
                                    platform::DisplayInfo{8, 0, 0, 3, 1080, 1.0, false}};
    struct Case {
        const char* id;
        std::optional<CropRect> crop;
        const char* error;
    };
    // The forms are tried in turn: an id that is not a number, an unknown kind, a number above the
    // 32-bit limit of 4294967295, a missing number, and well-formed ids that are not in the lists.
    // The last case has a valid display but a crop too small to record.
    const Case cases[] = {
        {"display:abc", std::nullopt, "无效的录制源: display:abc"},
        {"screen:1", std::nullopt, "无效的录制源: screen:1"},
        {"window:99999999999", std::nullopt, "无效的录制源: window:99999999999"},
        {"display", std::nullopt, "无效的录制源: display"},
        {"display:5", std::nullopt, "无效的录制源: display:5"},
        {"window:7", std::nullopt, "无效的录制源: window:7"},
        {"display:8", CropRect{0, 0, 2, 2}, "无效的录制源: 录制区域太小"},
    };
    for (const Case& c : cases) {
        auto handle = start(c.id, c.crop);
        ASSERT_FALSE(handle.ok()) << c.id;
        EXPECT_EQ(handle.error(), c.error);
    }
    EXPECT_TRUE(capture.display_grabbers.empty());
    EXPECT_TRUE(capture.window_grabbers.empty());

    // Now the window exists and opening it fails; that error is passed on without a prefix.
    capture.open_failure = "窗口已关闭，无法录制";
    auto handle = start("window:41");
    ASSERT_FALSE(handle.ok());
    EXPECT_EQ(handle.error(), "窗口已关闭，无法录制");
}

TEST_F(CaptureTest, NoFirstFrameIsTheNoPictureError) {
    capture.script = [](uint64_t, VideoFrame&) { return GrabStatus::NoPicture; };
    auto handle = start("display:7", std::nullopt, 200ms);
    ASSERT_FALSE(handle.ok());
    EXPECT_EQ(handle.error(), kNoFirstFrameText);
    // The thread was told to stop.
    EXPECT_TRUE(eventually([] { return capture_threads() == 0; }));

    // A source lost before its first frame gives the same error as one that stays blank.
    capture.script = [](uint64_t, VideoFrame&) { return GrabStatus::SourceGone; };
    handle = start("display:7");
    ASSERT_FALSE(handle.ok());
    EXPECT_EQ(handle.error(), kNoFirstFrameText);
}

// ---------------------------------------------------------------------------------------------
// The running stream

TEST_F(CaptureTest, StopEndsTheThreadAndClosesTheChannel) {
    // Threads are counted for the whole process, so the count of 1 below means something only if
    // none is left from before.
    ASSERT_TRUE(eventually([] { return capture_threads() == 0; })) << "an earlier test's capture still runs";
    auto handle = start("display:7");
    ASSERT_TRUE(handle.ok()) << handle.error();
    EXPECT_EQ(capture_threads(), 1);
    EXPECT_FALSE(handle->frames->finished());
    handle->stop();
    drain(*handle->frames);
    EXPECT_TRUE(handle->frames->finished());
    EXPECT_TRUE(eventually([] { return capture_threads() == 0; }));
    handle->stop();  // a second stop is harmless
}

TEST_F(CaptureTest, ASourceThatGoesAwayEndsTheStream) {
    capture.script = [](uint64_t n, VideoFrame& frame) {
        // Calls 0, 1 and 2 give frames and call 3 ends the source, so three frames arrive, the one
        // that completed the start among them. Three fit in the channel, hence no drops.
        if (n == 3) return GrabStatus::SourceGone;
        frame = solid_frame(1920, 1080, kBlue);
        return GrabStatus::Frame;
    };
    auto handle = start("display:7");
    ASSERT_TRUE(handle.ok()) << handle.error();
    EXPECT_EQ(drain(*handle->frames), 3u);
    EXPECT_EQ(handle->dropped_frames->load(), 0u);
}

TEST_F(CaptureTest, HiddenSourcesSkipFramesWithoutEndingTheStream) {
    capture.script = [](uint64_t n, VideoFrame& frame) {
        // Grabs 0, 2 and 4 give frames, so receiving three of them means the stream has survived
        // at least two misses.
        if (n % 2 == 1) return GrabStatus::NoPicture;
        frame = solid_frame(64, 64, kRed);
        return GrabStatus::Frame;
    };
    capture.window_list = std::vector{window(41, "Editor", "Code", 64, 64)};
    auto handle = start("window:41");
    ASSERT_TRUE(handle.ok()) << handle.error();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(handle->frames->recv_until(std::chrono::steady_clock::now() + 10s)) << "frame " << i;
    handle->stop();
    drain(*handle->frames);
}

TEST_F(CaptureTest, AFullChannelDropsAndCountsEveryFrameWhileTheCaptureGoesOn) {
    auto handle = start("display:7");
    ASSERT_TRUE(handle.ok()) << handle.error();
    // Nobody receives: after eight frames every grab is dropped.
    ASSERT_TRUE(eventually([&] { return handle->dropped_frames->load() >= 5; }));
    handle->stop();
    // Received only once the thread has ended, so no frame slips into the room a receive makes.
    ASSERT_TRUE(eventually([] { return capture_threads() == 0; }));
    const size_t received = drain(*handle->frames);
    EXPECT_EQ(received, kFrameChannelCapacity);
    // Each frame the grabber gave was either queued or dropped, so the two counts add up. This
    // holds only after the thread has ended, when no frame is between the grabber and the channel.
    EXPECT_EQ(capture.log->frames_given.load(), received + handle->dropped_frames->load());
}

TEST_F(CaptureTest, ADisplayWiderThan3840IsScaledDown) {
    displays.displays = std::vector{platform::DisplayInfo{3, 0, 0, 5120, 2880, 1.0, true}};
    // Left half red, right half blue.
    capture.script = [](uint64_t, VideoFrame& frame) {
        frame = solid_frame(5120, 2880, kRed);
        VideoFrame right = solid_frame(2560, 2880, kBlue);
        // Copies the blue half over row by row; the target starts 2560 pixels of 4 bytes into each
        // row.
        for (uint32_t y = 0; y < 2880; ++y)
            std::copy_n(right.pixels.data() + size_t(y) * right.bytes_per_row, right.bytes_per_row,
                        frame.pixels.data() + size_t(y) * frame.bytes_per_row + 2560 * 4);
        return GrabStatus::Frame;
    };
    auto handle = start("display:3");
    ASSERT_TRUE(handle.ok()) << handle.error();
    // The width sets the scale: 3840 / 5120 = 0.75, and 2880 * 0.75 = 2160.
    EXPECT_EQ(std::pair(handle->ready.pixel_width, handle->ready.pixel_height), std::pair(3840u, 2160u));
    EXPECT_DOUBLE_EQ(handle->ready.scale, 0.75);
    auto frame = handle->frames->recv_until(std::chrono::steady_clock::now() + 30s);
    handle->stop();
    ASSERT_TRUE(frame);
    EXPECT_EQ(std::tuple(frame->width, frame->height, frame->planes.size()), std::tuple(3840u, 2160u, 3840u * 2160 * 3 / 2));
    // The colour edge at column 2560 lands at 2560 * 0.75 = 1920, so 1919 is the last red column
    // and 1920 the first blue.
    EXPECT_EQ(yuv_at(*frame, 0, 0), kRedYuv);
    EXPECT_EQ(yuv_at(*frame, 1919, 2159), kRedYuv);
    EXPECT_EQ(yuv_at(*frame, 1920, 0), kBlueYuv);
    EXPECT_EQ(yuv_at(*frame, 3839, 2159), kBlueYuv);
    drain(*handle->frames);
}

TEST(CaptureFitFrame, KeepsProportionsOnBlack) {
    // A window that became square while the video is 2:1.
    const VideoFrame fitted = fit_frame(solid_frame(100, 100, kRed).view(), 200, 100);
    EXPECT_EQ(std::tuple(fitted.width, fitted.height, fitted.bytes_per_row), std::tuple(200u, 100u, 800u));
    EXPECT_EQ(pixel_at(fitted, 49, 50), kBlack);
    EXPECT_EQ(pixel_at(fitted, 50, 0), kRed);
    EXPECT_EQ(pixel_at(fitted, 149, 99), kRed);
    EXPECT_EQ(pixel_at(fitted, 150, 50), kBlack);

    // Averages what each pixel covers: a 2×1 red/blue pair becomes one purple pixel.
    VideoFrame pair = solid_frame(2, 1, kRed);
    for (int c = 0; c < 4; ++c) pair.pixels[4 + c] = uint8_t(kBlue >> (8 * c));
    // Red and blue average to 255 / 2 = 127.5, cut to 127 or 0x7F; alpha stays 0xFF.
    EXPECT_EQ(pixel_at(fit_frame(pair.view(), 1, 1), 0, 0), 0xFF7F007Fu);

    // Padded rows are read by their stride.
    VideoFrame padded = solid_frame(4, 2, kBlue);
    // Only the width shrinks; bytes_per_row stays 16 for 12 bytes of pixels, which leaves 4 bytes
    // of padding in each row.
    padded.width = 3;
    EXPECT_EQ(pixel_at(fit_frame(padded.view(), 6, 4), 5, 3), kBlue);
}

TEST(CaptureEncoderFrame, TrimsTheOddPixelAndFitsAnythingElse) {
    // The odd column and row are dropped, not squeezed in: a blue last column leaves no trace.
    VideoFrame odd = solid_frame(101, 51, kRed);
    // Byte 400 is column 100, the odd one, in each row; all four of its bytes become 0xFF.
    for (uint32_t y = 0; y < 51; ++y) std::fill_n(odd.pixels.data() + size_t(y) * odd.bytes_per_row + 400, 4, 0xFF);
    const YuvFrame trimmed = encoder_frame(odd.view(), {100, 50});
    EXPECT_EQ(std::tuple(trimmed.width, trimmed.height, trimmed.planes.size()), std::tuple(100u, 50u, 7500u));
    EXPECT_EQ(yuv_at(trimmed, 99, 49), kRedYuv);

    // Smaller by a pixel: fitted at its own size on black.
    const YuvFrame smaller = encoder_frame(solid_frame(99, 50, kRed).view(), {100, 50});
    EXPECT_EQ(std::tuple(smaller.width, smaller.height, smaller.planes.size()), std::tuple(100u, 50u, 7500u));
    EXPECT_EQ(yuv_at(smaller, 0, 0), kRedYuv);
    // The 99 columns start at 0, which leaves column 99 black. Only its luma is checked because
    // column 98, which is red, shares its chroma sample.
    EXPECT_EQ(std::get<0>(yuv_at(smaller, 99, 10)), 16);  // black
}

TEST(CaptureEncoderFrame, BuffersComeBackWhenFramesEnd) {
    const auto buffers = std::make_shared<FrameBuffers>(2);
    const VideoFrame picture = solid_frame(64, 48, kRed);
    const uint8_t* first = nullptr;
    {
        const YuvFrame frame = encoder_frame(picture.view(), {64, 48}, buffers);
        // Only the address is kept, to compare with later buffers; the frame ends with this block
        // and its buffer goes back.
        first = frame.planes.data();
    }
    YuvFrame again = encoder_frame(picture.view(), {64, 48}, buffers);
    EXPECT_EQ(again.planes.data(), first);
    EXPECT_EQ(yuv_at(again, 63, 47), kRedYuv);
    // Another size needs a buffer of its own.
    const YuvFrame other = encoder_frame(picture.view(), {32, 24}, buffers);
    EXPECT_NE(other.planes.data(), first);
    EXPECT_EQ(other.planes.size(), 32u * 24 * 3 / 2);
}

}  // namespace
}  // namespace vornel::recorder
