#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge/services.h"
#include "core/bridge/ui_state.h"
#include "base/worker_pool.h"
#include "core/bridge/dispatcher.h"
#include "platform/dialogs.h"
#include "platform/displays.h"
#include "platform/windows.h"

namespace vornel::test {

// Windows that exist by label, with scripted failures and answers; every request is recorded
// as "op label" (with its arguments, e.g. "position recorder 480,1612"). Script it before the
// call and inspect it after; not meant for concurrent use.
class FakeWindowHost final : public platform::WindowHost {
public:
    std::set<std::string> existing;
    std::map<std::string, std::string> failures;  // op ("show", "position", "monitor", …) → error
    std::map<std::string, platform::MonitorInfo> monitors;  // label → its current monitor
    std::map<std::string, platform::PixelSize> outer_sizes;
    std::map<std::string, std::string> urls;
    std::vector<std::string> calls;

    bool exists(std::string_view label) override { return existing.contains(std::string(label)); }
    Status show(std::string_view label) override { return record("show", label); }
    Status hide(std::string_view label) override { return record("hide", label); }
    Status unminimize(std::string_view label) override { return record("unminimize", label); }
    Status focus(std::string_view label) override { return record("focus", label); }
    Status set_keep_above(std::string_view label, platform::KeepAbove keep_above) override {
        return record(keep_above == platform::KeepAbove::On ? "above-on" : "above-off", label);
    }
    Status set_position(std::string_view label, int32_t x, int32_t y) override {
        return record("position", label, std::to_string(x) + "," + std::to_string(y));
    }
    Status set_size(std::string_view label, uint32_t width, uint32_t height) override {
        return record("size", label, std::to_string(width) + "x" + std::to_string(height));
    }
    Status set_click_through(std::string_view label) override { return record("click-through", label); }
    Result<platform::MonitorInfo> current_monitor(std::string_view label) override {
        return lookup("monitor", label, monitors);
    }
    Result<platform::PixelSize> outer_size(std::string_view label) override {
        return lookup("outer-size", label, outer_sizes);
    }
    Result<std::string> page_url(std::string_view label) override { return lookup("url", label, urls); }

private:
    Status record(const std::string& op, std::string_view label, const std::string& detail = {}) {
        calls.push_back(op + " " + std::string(label) + (detail.empty() ? "" : " " + detail));
        if (auto it = failures.find(op); it != failures.end()) return make_error(it->second);
        return {};
    }
    template <class T>
    Result<T> lookup(const std::string& op, std::string_view label, const std::map<std::string, T>& answers) {
        if (auto it = failures.find(op); it != failures.end()) return make_error(it->second);
        if (!exists(label)) return make_error("no window " + std::string(label));
        if (auto it = answers.find(std::string(label)); it != answers.end()) return it->second;
        return make_error("no " + op + " for " + std::string(label));
    }
};

// Displays and a pointer as scripted; an unset answer is an error.
class FakeDisplays final : public platform::Displays {
public:
    Result<std::vector<platform::DisplayInfo>> displays = make_error("no displays");
    Result<platform::PointerPosition> pointer_position = make_error("no pointer");
    // Given first, one per call, before `displays` answers: the list as it changes between calls.
    std::deque<Result<std::vector<platform::DisplayInfo>>> next_lists;

    Result<std::vector<platform::DisplayInfo>> list() override {
        if (next_lists.empty()) return displays;
        auto answer = std::move(next_lists.front());
        next_lists.pop_front();
        return answer;
    }
    Result<platform::PointerPosition> pointer() override { return pointer_position; }
    Result<platform::ScreenArea> window_area(uint32_t) override { return make_error("no windows"); }
    Result<std::unique_ptr<platform::ButtonEvents>> watch_buttons() override { return make_error("no buttons"); }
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

namespace vornel::test {

// The shared objects and fake platform a command handler reaches, with a dispatcher to call
// them through. Members are public so a test can script and inspect each.
struct FakeApp {
    UiState ui;
    EventBus events;
    FakeWindowHost windows;
    FakeDialogs dialogs;
    FakeFileManager files;
    FakeDisplays displays;
    AppServices services{ui, events, windows, dialogs, files, displays};
    WorkerPool pool{1, "test-async"};
    Dispatcher dispatcher{pool};
};

}  // namespace vornel::test
