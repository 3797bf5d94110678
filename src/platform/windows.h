#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vornel::platform {

// A monitor in physical pixels of the global screen space.
struct MonitorInfo {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    double scale = 1.0;
};

struct PixelSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

enum class KeepAbove { Off, On };

// The labels of the shell's six windows; the pages learn them from the generated bridge.
inline constexpr std::string_view kLibraryWindow = "library";
inline constexpr std::string_view kRecorderWindow = "recorder";
inline constexpr std::string_view kAreaPickerWindow = "area-picker";
inline constexpr std::string_view kAreaFrameWindow = "area-frame";
inline constexpr std::string_view kCameraWindow = "camera";
inline constexpr std::string_view kAnnotationWindow = "annotation";
inline constexpr std::string_view kWindowLabels[] = {kLibraryWindow,  kRecorderWindow, kAreaPickerWindow,
                                                     kAreaFrameWindow, kCameraWindow,   kAnnotationWindow};

// The annotation overlay's title: the one window of this process a display recording shows,
// because its ink belongs in the video.
inline constexpr const char* kAnnotationWindowTitle = "Vornel · 标注";

// The class (WM_CLASS) of every window the shell makes. Display recordings and the source list
// leave out the windows of every Vornel process by it, not only those of this one: a recording
// made from the command line must not show the desktop program.
inline constexpr const char* kShellWindowClass = "Vornel";

// The shell's six windows, addressed by label. A missing window is skipped: operations on it succeed
// without doing anything, and queries fail. Thread-safe: requests are carried out on the main
// loop in the order they were made; from another thread they are posted (queries wait).
class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual bool exists(std::string_view label) = 0;
    virtual Status show(std::string_view label) = 0;
    virtual Status hide(std::string_view label) = 0;
    virtual Status unminimize(std::string_view label) = 0;
    virtual Status focus(std::string_view label) = 0;
    virtual Status set_keep_above(std::string_view label, KeepAbove keep_above) = 0;
    // Physical pixels, screen coordinates.
    virtual Status set_position(std::string_view label, int32_t x, int32_t y) = 0;
    virtual Status set_size(std::string_view label, uint32_t width, uint32_t height) = 0;
    // Pointer events pass through to whatever lies below.
    virtual Status set_click_through(std::string_view label) = 0;
    virtual Result<MonitorInfo> current_monitor(std::string_view label) = 0;
    virtual Result<PixelSize> outer_size(std::string_view label) = 0;
    virtual Result<std::string> page_url(std::string_view label) = 0;
};

}  // namespace vornel::platform
