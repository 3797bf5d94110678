#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/paths.h"
#include "base/result.h"
#include "core/projects/file_names.h"

// The file an export is written to: its format, the checks a chosen path must pass, and the
// hidden names used beside it while the export runs.
namespace vornel {

inline constexpr std::string_view kUnknownExportFormat = "未知导出格式";

// "mp4", "webm" or "gif", exactly.
std::optional<OutputFormat> parse_export_format(std::string_view text);
// The save dialog's filter: "MP4 文件".
std::string export_filter_name(OutputFormat format);

// An absolute path in an existing folder outside `projects_root` (also through links), named
// *.{ext} in any case with a name the file system can hold, that is none of the recordings' own
// video files (the project's "screen.mp4", "camera.mp4", "camera.webm", also through links, and
// those of any project under `projects_root`). Thread-safe.
Status validate_export_destination(const fs::path& destination, OutputFormat format, const fs::path& project_dir,
                                   const fs::path& projects_root);

// True when `folder`, as it really is on disk, is `projects_root` or inside it: an export there
// could take the place of a project's files.
bool is_inside_projects(const fs::path& folder, const fs::path& projects_root);

// ".vornel-<16 hex digits>.tmp.<ext>" in the destination's folder: hidden, this program's own,
// and ending in the format's extension so that FFmpeg picks the container from it.
fs::path export_temporary_path(const fs::path& destination, OutputFormat format);
// The muxed result beside the temporary file: "….tmp.<ext>" becomes "….tmp.ready.<ext>".
fs::path export_ready_path(const fs::path& temporary, OutputFormat format);

}  // namespace vornel
