#pragma once

#include "platform/dialogs.h"
#include "platform/displays.h"
#include "platform/windows.h"

namespace vornel::platform {

inline constexpr const char* kNoDesktop = "命令行模式没有图形界面";

// What the command line has: no windows, no dialogs, no file manager.
class HeadlessWindows final : public WindowHost {
public:
    bool exists(std::string_view) override { return false; }
    Status show(std::string_view) override { return {}; }
    Status hide(std::string_view) override { return {}; }
    Status unminimize(std::string_view) override { return {}; }
    Status focus(std::string_view) override { return {}; }
    Status set_keep_above(std::string_view, KeepAbove) override { return {}; }
    Status set_position(std::string_view, int32_t, int32_t) override { return {}; }
    Status set_size(std::string_view, uint32_t, uint32_t) override { return {}; }
    Status set_click_through(std::string_view) override { return {}; }
    Result<MonitorInfo> current_monitor(std::string_view) override { return make_error(kNoDesktop); }
    Result<PixelSize> outer_size(std::string_view) override { return make_error(kNoDesktop); }
    Result<std::string> page_url(std::string_view) override { return make_error(kNoDesktop); }
};

// The command line answers the dialogs from its options in place of the user; a dialog that
// has no answer cannot be shown. Set the answers before the first call; thread-safe after that.
class HeadlessDialogs final : public Dialogs {
public:
    std::optional<std::filesystem::path> save_answer;  // the path every save dialog gives
    std::optional<bool> confirm_answer;                // the answer to every yes/no question

    Result<std::optional<std::filesystem::path>> save_file(const SaveDialogRequest&) override {
        if (!save_answer) return make_error(kNoDesktop);
        return std::optional(*save_answer);
    }
    Result<bool> confirm(const std::string&, const std::string&, const std::string&) override {
        if (!confirm_answer) return make_error(kNoDesktop);
        return *confirm_answer;
    }
};

class HeadlessFileManager final : public FileManager {
public:
    Status reveal(const std::filesystem::path&) override { return make_error(kNoDesktop); }
    Status open_folder(const std::filesystem::path&) override { return make_error(kNoDesktop); }
};

class HeadlessDisplays final : public Displays {
public:
    Result<std::vector<DisplayInfo>> list() override { return make_error(kNoDesktop); }
    Result<PointerPosition> pointer() override { return make_error(kNoDesktop); }
    Result<ScreenArea> window_area(uint32_t) override { return make_error(kNoDesktop); }
    Result<std::unique_ptr<ButtonEvents>> watch_buttons() override { return make_error(kNoDesktop); }
};

// All of the above together, for the command line.
struct HeadlessPlatform {
    HeadlessWindows windows;
    HeadlessDialogs dialogs;
    HeadlessFileManager files;
    HeadlessDisplays displays;
};

}  // namespace vornel::platform
