#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/project_store.h"
#include "core/result.h"

namespace vornel {

class Dispatcher;
struct AppServices;

namespace platform {
class Dialogs;
class FileManager;
}  // namespace platform

enum class OutputFormat { Mp4, Webm, Gif };

std::string_view output_extension(OutputFormat format);

// The manifests of every readable project under the root, newest "createdAt" first; folders
// without a readable manifest are left out. Equal dates keep the folder listing's order.
std::vector<ProjectManifest> list_project_manifests(const fs::path& projects_root);
// One row of the library listing.
Json project_summary_json(const ProjectManifest& manifest);
Json list_projects_json(const fs::path& projects_root);

Status rename_project(const fs::path& projects_root, std::string_view id, std::string_view title);
Status delete_project(const fs::path& projects_root, std::string_view id);

// The canonical path of the folder's own "screen.mp4" (never a link to elsewhere).
Result<fs::path> resolve_project_video(const fs::path& projects_root, const fs::path& project_dir);
// A file name safe on every common file system: at most 80 characters before the extension.
std::string suggested_file_name(std::string_view title, OutputFormat format);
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

// "media://localhost/<id>/<file>", unchecked: the media handler validates when it is fetched.
std::string media_url(std::string_view id, std::string_view file);

// The hand-off that makes the library window open a project, whether or not its page is loaded
// yet: the page takes the pending id when it loads and follows "library://open-project" after.
// Thread-safe.
void open_library(AppServices& services, const std::optional<std::string>& project_id);
void open_project_by_id(AppServices& services, const std::string& project_id);
void open_latest_project(AppServices& services, const fs::path& projects_root);
std::optional<std::string> take_pending_open(AppServices& services);

void register_library_commands(Dispatcher& dispatcher, AppServices& services);

}  // namespace vornel
