#pragma once

#include <array>
#include <string_view>

#include "platform/windows.h"

namespace vornel::shell {

enum class Flag : unsigned {
    None = 0,
    VisibleAtStart = 1 << 0,
    Decorated = 1 << 1,
    Transparent = 1 << 2,
    KeepAbove = 1 << 3,
    SkipTaskbar = 1 << 4,
    Resizable = 1 << 5,
    FocusOnShow = 1 << 6,
    Shadow = 1 << 7,
    Centred = 1 << 8,
};
constexpr Flag operator|(Flag a, Flag b) { return static_cast<Flag>(static_cast<unsigned>(a) | static_cast<unsigned>(b)); }
constexpr bool has(Flag set, Flag f) { return (static_cast<unsigned>(set) & static_cast<unsigned>(f)) != 0; }

struct WindowDef {
    std::string_view label;
    std::string_view page;
    std::string_view title;  // matters beyond display: the capture keeps the annotation overlay by title
    int width;               // logical points
    int height;
    int min_width;  // 0: none
    int min_height;
    Flag flags;
    // The page's own background, painted before the page loads so that a window never flashes
    // white; empty for the transparent overlays.
    std::string_view background = {};
};

inline constexpr Flag kOverlay = Flag::Transparent | Flag::KeepAbove | Flag::SkipTaskbar;

inline constexpr std::array<WindowDef, 6> kWindows{{
    {platform::kLibraryWindow, "index.html", "Vornel", 1100, 720, 860, 560,
     Flag::VisibleAtStart | Flag::Decorated | Flag::Resizable | Flag::FocusOnShow | Flag::Shadow | Flag::Centred,
     "#0b0d14"},
    {platform::kRecorderWindow, "recorder.html", "Vornel · 录制", 960, 84, 0, 0, kOverlay},
    {platform::kAreaPickerWindow, "area.html", "Vornel · 选区", 1280, 800, 0, 0, kOverlay | Flag::FocusOnShow},
    {platform::kAreaFrameWindow, "frame.html", "Vornel · 框选范围", 1280, 800, 0, 0, kOverlay},
    {platform::kCameraWindow, "camera.html", "Vornel · 摄像头", 288, 200, 200, 140,
     kOverlay | Flag::Resizable | Flag::FocusOnShow | Flag::Shadow},
    // Focused when shown, so that Escape and Ctrl+Z reach its page.
    {platform::kAnnotationWindow, "annotation.html", platform::kAnnotationWindowTitle, 1280, 800, 0, 0,
     kOverlay | Flag::FocusOnShow},
}};

}  // namespace vornel::shell
