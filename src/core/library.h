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

enum class OutputFormat { Mp4, Webm, Gif };

// One row of the library listing, newest first.
std::vector<ProjectManifest> list_project_manifests(const fs::path& projects_root);
Json project_summary_json(const ProjectManifest& manifest);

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

void register_library_commands(Dispatcher& dispatcher, AppServices& services);

}  // namespace vornel
