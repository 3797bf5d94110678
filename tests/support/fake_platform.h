#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialogs.h"
#include "platform/windows.h"

namespace vornel::test {

// Windows that exist by label, with scripted failures; every call is recorded as "op label".
// Script it before the call and inspect it after; not meant for concurrent use.
class FakeWindowHost final : public platform::WindowHost {
public:
    std::set<std::string> existing;
    std::map<std::string, std::string> failures;  // op ("show", "unminimize", "focus", "hide") → error
    std::vector<std::string> calls;

    bool exists(std::string_view label) override { return existing.contains(std::string(label)); }
    Status show(std::string_view label) override { return record("show", label); }
    Status unminimize(std::string_view label) override { return record("unminimize", label); }
    Status focus(std::string_view label) override { return record("focus", label); }
    Status hide(std::string_view label) override { return record("hide", label); }

private:
    Status record(const std::string& op, std::string_view label) {
        calls.push_back(op + " " + std::string(label));
        if (auto it = failures.find(op); it != failures.end()) return make_error(it->second);
        return {};
    }
};

// Dialogs that give scripted answers and remember what they were asked. By default the save
// dialog is cancelled and the confirmation declined.
class FakeDialogs final : public platform::Dialogs {
public:
    struct ConfirmRequest {
        std::string owner_window;
        std::string title;
        std::string message;
    };

    Result<std::optional<std::filesystem::path>> save_answer = std::optional<std::filesystem::path>();
    Result<bool> confirm_answer = false;
    std::vector<platform::SaveDialogRequest> save_requests;
    std::vector<ConfirmRequest> confirm_requests;

    Result<std::optional<std::filesystem::path>> save_file(const platform::SaveDialogRequest& request) override {
        save_requests.push_back(request);
        return save_answer;
    }
    Result<bool> confirm(const std::string& owner_window, const std::string& title,
                         const std::string& message) override {
        confirm_requests.push_back({owner_window, title, message});
        return confirm_answer;
    }
};

// A file manager that records what it was asked to show and answers as scripted.
class FakeFileManager final : public platform::FileManager {
public:
    Status reveal_answer;
    Status open_answer;
    std::vector<std::filesystem::path> revealed;
    std::vector<std::filesystem::path> opened;

    Status reveal(const std::filesystem::path& file) override {
        revealed.push_back(file);
        return reveal_answer;
    }
    Status open_folder(const std::filesystem::path& folder) override {
        opened.push_back(folder);
        return open_answer;
    }
};

}  // namespace vornel::test
