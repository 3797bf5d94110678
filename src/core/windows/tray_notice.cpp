#include "core/windows/tray_notice.h"

#include <stdio.h>  // renameat2
#include <fcntl.h>

#include <cerrno>

#include "base/file_io.h"
#include "base/json.h"
#include "base/log.h"

namespace vornel {

namespace {

constexpr const char* kShownKey = "trayNoticeShown";
constexpr uint64_t kMaxSettingsBytes = 64 * 1024;
constexpr int kMaxKeptCopies = 100;

struct Settings {
    Json values = Json::object();
    // False when a file is there that could not be read and could not be kept aside either.
    bool may_replace = true;
};

// Moves what stands at `settings` to the first free "settings.json.damaged[-N]" beside it, never
// over another kept copy (two programs may find the same damaged file).
Result<std::filesystem::path> keep_aside(const std::filesystem::path& settings) {
    for (int n = 1; n <= kMaxKeptCopies; ++n) {
        auto kept = settings;
        kept += n == 1 ? ".damaged" : ".damaged-" + std::to_string(n);
        if (::renameat2(AT_FDCWD, settings.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) return kept;
        if (errno != EEXIST) return make_error(errno_text(errno));
    }
    return make_error("已保留的损坏副本过多");
}

// The settings as an object. A missing file reads as empty; one that cannot be read or is no
// JSON object is moved aside so that nothing the user had in it is lost by the next write.
Settings read_settings(const std::filesystem::path& settings) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(settings, ec))) return {};
    auto text = read_text_file(settings, kMaxSettingsBytes);
    std::string problem;
    if (!text) {
        problem = text.error();
    } else if (auto parsed = parse_json(*text); !parsed) {
        problem = parsed.error();
    } else if (!parsed->is_object()) {
        problem = "不是 JSON 对象";
    } else {
        return {std::move(parsed).value(), true};
    }
    const std::string name = settings.string();
    if (auto kept = keep_aside(settings); kept) {
        log::warn(targets::windows, "设置文件 " + name + " 无法读取（" + problem + "），已改名为 " + kept->string() +
                                        " 保留，并重新创建");
        return {};
    } else {
        log::warn(targets::windows, "设置文件 " + name + " 无法读取（" + problem + "），也无法改名保留（" +
                                        kept.error() + "）：保持原样，不写入");
        return {Json::object(), false};
    }
}

}  // namespace

std::filesystem::path settings_file(const std::filesystem::path& data_dir) { return data_dir / "settings.json"; }

std::optional<std::string> take_tray_notice(const std::filesystem::path& settings, TrayHost host) {
    if (host == TrayHost::Present) return std::nullopt;
    Settings read = read_settings(settings);
    const auto shown = read.values.find(kShownKey);
    if (shown != read.values.end() && shown->is_boolean() && shown->get<bool>()) return std::nullopt;
    if (!read.may_replace) return std::string(kTrayNotice);
    read.values[kShownKey] = true;
    std::error_code ignored;
    std::filesystem::create_directories(settings.parent_path(), ignored);
    if (auto saved = replace_file(settings, to_pretty_json(read.values) + "\n"); !saved)
        log::warn(targets::windows, "无法保存设置（托盘提示下次启动会再次出现）: " + saved.error());
    return std::string(kTrayNotice);
}

}  // namespace vornel
