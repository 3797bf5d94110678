#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace vornel::platform {

struct SaveDialogRequest {
    std::string owner_window;  // label of the window the dialog belongs to
    std::string title;
    std::string filter_name;
    std::string extension;  // without the dot
    std::string proposed_name;
    std::filesystem::path start_folder;  // empty: the dialog's own choice
};

// Native dialogs. Blocking: call from a worker thread, never from the main loop.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The chosen path, nothing when cancelled, or why the dialog could not be shown.
    virtual Result<std::optional<std::filesystem::path>> save_file(const SaveDialogRequest& request) = 0;
    // True only for the affirmative answer.
    virtual Result<bool> confirm(const std::string& owner_window, const std::string& title,
                                 const std::string& message) = 0;
};

// The desktop's file manager. Thread-safe.
class FileManager {
public:
    virtual ~FileManager() = default;
    // Shows the file selected in a file-manager window.
    virtual Status reveal(const std::filesystem::path& file) = 0;
    virtual Status open_folder(const std::filesystem::path& folder) = 0;
};

}  // namespace vornel::platform
