#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vornel {

// Where the shortcut and the quit live, said once on a desktop that shows no tray icon (GNOME by
// default): there the tray's menu, with its 退出, is out of reach.
inline constexpr std::string_view kTrayNotice =
    "这个桌面没有托盘图标区，Vornel 的托盘菜单不会出现：按 Alt+Shift+R 打开录制栏（录制中按它停止），"
    "退出请用媒体库右上角的「退出 Vornel」或 Ctrl+Q。";

enum class TrayHost { Absent, Present };

// The settings file in the data folder that remembers the notice was shown.
std::filesystem::path settings_file(const std::filesystem::path& data_dir);

// The notice, the first time it is asked for on a desktop without a tray host; nothing with a
// host or once `settings` records it as shown. Recording it keeps the file's other keys; a file
// that is too large, unreadable or no JSON object is first renamed "settings.json.damaged" (or
// "…damaged-N"), and left as it is, unwritten, when it cannot be. A file that cannot be written
// costs only the memory: the notice comes again at the next start. Main loop only.
std::optional<std::string> take_tray_notice(const std::filesystem::path& settings, TrayHost host);

}  // namespace vornel
