#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/file_io.h"
#include "base/json.h"
#include "base/result.h"

namespace vornel {

namespace fs = std::filesystem;

struct CaptureInfo {
    uint32_t fps = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    double duration_secs = 0.0;
    uint64_t frames_encoded = 0;
    uint64_t frames_dropped = 0;
    bool has_cursor_track = false;
    bool has_audio = false;
    bool has_camera = false;
    uint64_t frames_repeated = 0;  // places that show the picture before them again
    bool pointer_in_picture = false;  // the pointer was drawn into the video; written only when so
};

struct ProjectManifest {
    uint32_t schema_version = 1;
    std::string id;
    std::string title;
    std::string created_at;
    CaptureInfo capture;
};

// The member names of "project.json", spelt once for writing, reading and the library's summary.
namespace manifest_members {
inline constexpr const char* kSchemaVersion = "schemaVersion";
inline constexpr const char* kId = "id";
inline constexpr const char* kTitle = "title";
inline constexpr const char* kCreatedAt = "createdAt";
inline constexpr const char* kCapture = "capture";
// The members of "capture".
inline constexpr const char* kFps = "fps";
inline constexpr const char* kWidth = "width";
inline constexpr const char* kHeight = "height";
inline constexpr const char* kDurationSecs = "durationSecs";
inline constexpr const char* kFramesEncoded = "framesEncoded";
inline constexpr const char* kFramesDropped = "framesDropped";
inline constexpr const char* kFramesRepeated = "framesRepeated";
inline constexpr const char* kHasCursorTrack = "hasCursorTrack";
inline constexpr const char* kHasAudio = "hasAudio";
inline constexpr const char* kHasCamera = "hasCamera";
inline constexpr const char* kPointerInPicture = "pointerInPicture";
// Every name above: the reader keeps only these, so a member left out here is read as missing.
inline constexpr const char* kAll[] = {kSchemaVersion, kId,            kTitle,         kCreatedAt,
                                       kCapture,       kFps,           kWidth,         kHeight,
                                       kDurationSecs,  kFramesEncoded, kFramesDropped, kFramesRepeated,
                                       kHasCursorTrack, kHasAudio,     kHasCamera,     kPointerInPicture};
}  // namespace manifest_members

inline constexpr std::string_view kProjectNotFound = "项目不存在";
inline constexpr std::string_view kLinkedProjectFolder = "项目文件夹是符号链接，不能修改";

// A manifest is a few hundred bytes; anything past this is no manifest.
inline constexpr uint64_t kMaxManifestBytes = 1u << 20;

// The id is a plain name (1–64 ASCII letters, digits, "-", "_") of an existing folder under the
// projects root; anything else is nothing. Thread-safe.
bool is_valid_project_id(std::string_view id);
std::optional<fs::path> resolve_project_dir(std::string_view id);
std::optional<fs::path> resolve_project_dir_in(const fs::path& root, std::string_view id);

// The projects root can hold projects: a folder, or nothing yet. A file, a link to nothing or
// anything else in its place is an error saying so, with the path. Thread-safe.
Status check_projects_root(const fs::path& root);

// A new, empty project folder: a date id, or a fallback id after five collisions. Fails, with the
// reason, when the root cannot hold it. Thread-safe.
Result<std::pair<std::string, fs::path>> create_project_dir();
Result<std::pair<std::string, fs::path>> create_project_dir_in(const fs::path& root);

// A project folder held open and locked against every other writer of its files, in this and in
// other processes, for as long as this lives.
class ProjectLock {
public:
    explicit ProjectLock(UniqueFd folder) : m_folder(std::move(folder)) {}

private:
    UniqueFd m_folder;
};

// Waits for the lock of the project folder `dir`. A link in the folder's place is never written
// through (kLinkedProjectFolder); a folder that is gone, or was moved away while waiting, is
// kProjectNotFound.
Result<ProjectLock> lock_project_folder(const fs::path& dir);

// The manifest as "project.json" holds it, members in their fixed order.
Json manifest_json(const ProjectManifest& manifest);
// "project.json" text: two-space indent, fixed member order, no final newline, "10.0".
std::string serialize_manifest(const ProjectManifest& manifest);
Result<ProjectManifest> parse_manifest(std::string_view text);

// Writes beside the target and renames over it, so readers see the old or the new file whole.
Status write_manifest(const fs::path& manifest_path, const ProjectManifest& manifest);
// Read errors give the system's text; parse errors the parser's, ending with line and column.
Result<ProjectManifest> read_manifest(const fs::path& manifest_path);

// "durationSecs": frames over fps, with fps 0 counted as 1.
double duration_from_frames(uint64_t frames, uint32_t fps);

// Local time "2025-03-07T14:05:00+08:00" with a 3/6/9-digit fraction only when non-zero.
std::string rfc3339_local(std::chrono::system_clock::time_point when);
// "%Y-%m-%d" and "%Y-%m-%d %H:%M" in local time.
std::string local_date(std::chrono::system_clock::time_point when);
std::string local_date_minutes(std::chrono::system_clock::time_point when);
// "%Y%m%d-%H%M%S" in local time, for names of files kept aside.
std::string local_time_stamp(std::chrono::system_clock::time_point when);

}  // namespace vornel
