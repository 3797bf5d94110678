#pragma once

#include <string>
#include <string_view>

// What the shell puts into every page as `window.__VORNEL__` before the page's own scripts run:
// the window's label, the media door's base URL, whether the screen is composited, and the event listeners the shell's broadcasts
// reach. The script that defines it and the TypeScript that describes it to the pages live side
// by side in shell_object.cpp, so that they cannot drift.
namespace vornel {

inline constexpr std::string_view kShellObjectName = "__VORNEL__";

// Whether the screen has a compositor that blends transparent windows.
enum class Compositing { Off, On };

// The script that defines the object for the window `label`.
std::string shell_object_script(std::string_view label, std::string_view media_base, Compositing compositing);
// The script that hands one broadcast event to the page's listeners; nothing when the page has
// not defined the object (a page of another origin).
std::string shell_event_script(std::string_view name, std::string_view payload_json);
// `ShellListener` and `VornelShell`, for the pages' generated bridge.
std::string shell_object_typescript();

}  // namespace vornel
