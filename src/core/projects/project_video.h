#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "core/projects/project_store.h"
#include "platform/dialogs.h"

// The project's own video ("screen.mp4") as the library hands it out: a copy saved elsewhere,
// or the file shown in the file manager.
namespace vornel {

// The canonical path of the folder's own "screen.mp4" (never a link to elsewhere).
Result<fs::path> resolve_project_video(const fs::path& projects_root, const fs::path& project_dir);
// The user's chosen copy destination: an absolute *.mp4 outside the projects root.
Status validate_save_target(const fs::path& path, const fs::path& projects_root);
// Copies the video to `destination` through a synced temporary file beside it and a rename.
Result<fs::path> copy_project_video(const fs::path& source, const fs::path& destination, const fs::path& projects_root);

// Asks where to save a copy of the project's video, confirms a replacement and copies. The
// result is the path written, or nothing when the user cancelled or declined. Blocking: runs
// the dialogs and the copy on the calling thread, so call it from a worker.
Result<std::optional<fs::path>> save_project_video_as(platform::Dialogs& dialogs, const fs::path& projects_root,
                                                      std::string_view id);
// Shows the project's video selected in a file-manager window. Thread-safe.
Status reveal_project_video(platform::FileManager& files, const fs::path& projects_root, std::string_view id);

}  // namespace vornel
