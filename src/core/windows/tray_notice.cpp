/*
 * Decides whether the one-time notice about the missing tray is due and records in a JSON settings
 * file that it was given. The file is read whole, changed in memory and written back whole, which
 * is how its other keys survive and why calls must not overlap.
 */
#include "core/windows/tray_notice.h"

#include "base/file_io.h"
#include "base/json.h"
#include "base/log.h"

namespace vornel {

namespace {

constexpr const char* kShownKey = "trayNoticeShown";
constexpr uint64_t kMaxSettingsBytes = 64 * 1024;

// The settings as an object; a missing, unreadable or damaged file reads as empty.
Json read_settings(const std::filesystem::path& settings) {
    auto text = read_text_file(settings, kMaxSettingsBytes);
    if (!text) return Json::object();
    auto parsed = parse_json(*text);
    if (!parsed || !parsed->is_object()) return Json::object();
    return std::move(parsed).value();
}

}  // namespace

std::filesystem::path settings_file(const std::filesystem::path& data_dir) { return data_dir / "settings.json"; }

std::optional<std::string> take_tray_notice(const std::filesystem::path& settings, TrayHost host) {
    if (host == TrayHost::Present) return std::nullopt;
    Json values = read_settings(settings);
    const auto shown = values.find(kShownKey);
    // Only a stored boolean true silences the notice; a string or a number under the key counts as
    // not shown yet.
    if (shown != values.end() && shown->is_boolean() && shown->get<bool>()) return std::nullopt;
    values[kShownKey] = true;
    std::error_code ignored;
    // The folder may not exist on a first start; if it cannot be made, the write below reports it.
    std::filesystem::create_directories(settings.parent_path(), ignored);
    if (auto saved = replace_file(settings, to_pretty_json(values) + "\n"); !saved)
        log::warn(targets::windows, "无法保存设置（托盘提示下次启动会再次出现）: " + saved.error());
    return std::string(kTrayNotice);
}

}  // namespace vornel
