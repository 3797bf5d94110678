#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/displays.h"
#include "platform/linux/pipewire_frames.h"
#include "platform/linux/portal_screencast.h"
#include "platform/screen_capture.h"
#include "platform/windows.h"

// Recording in a Wayland session: the desktop's screen-cast portal picks what is recorded (one
// display or window), offered as a single display; its frames come over PipeWire. No program may
// ask where the pointer is there: the portal tells it in the stream's cursor metadata where it
// offers that, else draws it into the frames.
namespace vornel::platform::portal {

inline constexpr uint32_t kPortalDisplayId = 1;
inline constexpr const char* kPortalDisplayTitle = "桌面选择的画面（显示器或窗口）";
inline constexpr const char* kNoPointer = "Wayland 会话中无法读取指针位置";
inline constexpr const char* kNoWindowSource = "Wayland 会话中请通过桌面的屏幕共享选择要录制的窗口";

// The portal's last answer, kept in the application's data so that the next recording starts
// without asking the user again.
struct KeptChoice {
    std::string restore_token;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Thread-safe. Empty when nothing is kept or the file is damaged.
std::optional<KeptChoice> read_kept_choice(const std::filesystem::path& file);

// The portal and the kept choice, shared by the capture and the displays. Thread-safe.
class PortalDesktop {
public:
    // Fails with kNoPortal.
    static Result<std::shared_ptr<PortalDesktop>> open(std::filesystem::path choice_file);

    // Starts a cast of the kept choice (the picker shows when there is none) and keeps its answer.
    Result<std::unique_ptr<Cast>> start_cast();
    // The size of what the portal gives: the kept one, else that of a cast started to learn it.
    Result<PixelSize> chosen_size();
    // The next cast asks the user again; the size listed stays until that cast tells another.
    Status forget_choice();
    // A new pointer for a cast's metadata to fill, in place of the last cast's.
    std::shared_ptr<StreamPointer> new_stream_pointer();
    // Where the current cast's metadata last put the pointer; fails with kNoPointer before that.
    Result<PointerPosition> pointer();

private:
    PortalDesktop(std::unique_ptr<ScreenCastPortal> portal, std::filesystem::path choice_file)
        : m_portal(std::move(portal)), m_choice_file(std::move(choice_file)) {}

    std::unique_ptr<ScreenCastPortal> m_portal;
    const std::filesystem::path m_choice_file;
    std::mutex m_mutex;  // one cast starts at a time, so each sees the last one's token
    std::mutex m_pointer_mutex;
    std::shared_ptr<StreamPointer> m_pointer;  // guarded by m_pointer_mutex
};

class PortalScreenCapture final : public ScreenCapture {
public:
    explicit PortalScreenCapture(std::shared_ptr<PortalDesktop> desktop) : m_desktop(std::move(desktop)) {}

    Status check_access() override { return {}; }
    // The portal lists no windows: its picker offers them.
    Result<std::vector<WindowInfo>> windows() override { return std::vector<WindowInfo>{}; }
    // Thread-safe. `area` is a part of the portal display (kPortalDisplayId).
    Result<std::unique_ptr<FrameGrabber>> open_display_grabber(const ScreenArea& area) override;
    Result<std::unique_ptr<FrameGrabber>> open_window_grabber(uint32_t) override { return make_error(kNoWindowSource); }
    bool reads_wayland() const override { return true; }
    Status forget_source_choice() override { return m_desktop->forget_choice(); }

private:
    std::shared_ptr<PortalDesktop> m_desktop;
};

class PortalDisplays final : public Displays {
public:
    explicit PortalDisplays(std::shared_ptr<PortalDesktop> desktop) : m_desktop(std::move(desktop)) {}

    // Thread-safe. One display: what the portal gives, at the origin.
    Result<std::vector<DisplayInfo>> list() override;
    Result<PointerPosition> pointer() override { return m_desktop->pointer(); }
    Result<ScreenArea> window_area(uint32_t) override { return make_error(kNoWindowSource); }
    Result<std::unique_ptr<ButtonEvents>> watch_buttons() override { return make_error(kNoPointer); }

private:
    std::shared_ptr<PortalDesktop> m_desktop;
};

}  // namespace vornel::platform::portal
