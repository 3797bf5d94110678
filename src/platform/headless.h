#pragma once

#include "platform/dialogs.h"
#include "platform/windows.h"

namespace vornel::platform {

// What the command line has: no windows, no dialogs, no file manager.
class HeadlessWindows final : public WindowHost {
public:
    bool exists(std::string_view) override { return false; }
    Status show(std::string_view) override { return {}; }
    Status unminimize(std::string_view) override { return {}; }
    Status focus(std::string_view) override { return {}; }
    Status hide(std::string_view) override { return {}; }
};

inline constexpr const char* kNoDesktop = "命令行模式没有图形界面";

class HeadlessDialogs final : public Dialogs {
public:
    Result<std::optional<std::filesystem::path>> save_file(const SaveDialogRequest&) override {
        return make_error(kNoDesktop);
    }
    Result<bool> confirm(const std::string&, const std::string&, const std::string&) override {
        return make_error(kNoDesktop);
    }
};

class HeadlessFileManager final : public FileManager {
public:
    Status reveal(const std::filesystem::path&) override { return make_error(kNoDesktop); }
    Status open_folder(const std::filesystem::path&) override { return make_error(kNoDesktop); }
};

}  // namespace vornel::platform
