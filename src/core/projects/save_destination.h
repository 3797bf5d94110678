#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/dialogs.h"

// Where the user wants a file written: the save dialog, the caller's check of the chosen path,
// and a yes/no question before anything at that name is replaced. Shared by the library's
// save-as and the export destination, which differ only in their wording and checks.
namespace vornel {

struct SaveDestinationQuestion {
    platform::SaveDialogRequest dialog;
    std::string replace_title;  // the replace question's title; its text is "{path} 已存在，是否替换？"
    // Each prefix is followed directly by the dialog's own error text.
    std::string_view dialog_failed;
    std::string_view confirm_failed;
};

// The chosen path, or nothing when the user cancelled or declined to replace. A path refused
// by `validate` gives that refusal, before the replace question. Blocking: call from a worker.
Result<std::optional<std::filesystem::path>> ask_save_destination(
    platform::Dialogs& dialogs, const SaveDestinationQuestion& question,
    const std::function<Status(const std::filesystem::path&)>& validate);

}  // namespace vornel
