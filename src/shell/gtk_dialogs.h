#pragma once

#include <functional>

#include <gtk/gtk.h>

#include "platform/dialogs.h"

namespace vornel::shell {

// Native GTK dialogs, each owned by the window of its label. Thread-safe: they run on the main
// loop and a caller on another thread waits for the answer.
class GtkDialogs final : public platform::Dialogs {
public:
    using WindowLookup = std::function<GtkWindow*(std::string_view label)>;
    explicit GtkDialogs(WindowLookup windows) : m_windows(std::move(windows)) {}

    Result<std::optional<std::filesystem::path>> save_file(const platform::SaveDialogRequest& request) override;
    Result<bool> confirm(const std::string& owner_window, const std::string& title,
                         const std::string& message) override;

private:
    WindowLookup m_windows;
};

// Shows files through the desktop's file manager (org.freedesktop.FileManager1), falling back
// to opening the folder with the default handler. Thread-safe.
class DesktopFileManager final : public platform::FileManager {
public:
    Status reveal(const std::filesystem::path& file) override;
    Status open_folder(const std::filesystem::path& folder) override;
};

}  // namespace vornel::shell
