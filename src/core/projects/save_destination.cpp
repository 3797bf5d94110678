/*
 * Runs the save dialog, the caller's check and the replace question in that order, stopping at the
 * first one that fails or is declined.
 */
#include "core/projects/save_destination.h"

namespace vornel {

Result<std::optional<std::filesystem::path>> ask_save_destination(
    platform::Dialogs& dialogs, const SaveDestinationQuestion& question,
    const std::function<Status(const std::filesystem::path&)>& validate) {
    using Chosen = std::optional<std::filesystem::path>;
    // The result has two layers: an outer error means the dialog failed, an empty inner value that
    // the user cancelled.
    const auto chosen = dialogs.save_file(question.dialog);
    if (!chosen) return prefixed(question.dialog_failed, chosen.error());
    if (!chosen->has_value()) return Chosen();
    const std::filesystem::path destination = **chosen;
    TRY(validate(destination));

    // Asked for anything at the name, a dangling link included, since the final rename replaces it.
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(destination, ec))) {
        const auto replace = dialogs.confirm(question.dialog.owner_window, question.replace_title,
                                             destination.string() + " 已存在，是否替换？");
        if (!replace) return prefixed(question.confirm_failed, replace.error());
        // Declining ends the whole question; the save dialog is not shown again.
        if (!*replace) return Chosen();
    }
    return Chosen(destination);
}

}  // namespace vornel
