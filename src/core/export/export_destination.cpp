/*
 * Decides whether an export may be written to a chosen path and names the working files beside it.
 * Validation protects the recordings in two ways: an existing target is resolved to its real path
 * and compared with recording files, and the target's folder must lie outside the projects root.
 * Paths are resolved before comparison, so symbolic links do not hide where a file really is.
 * Nothing is created or changed on disk here.
 */
#include "core/export/export_destination.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include "base/file_io.h"
#include "base/random.h"
#include "base/text.h"
#include "core/projects/project_files.h"

namespace vornel {

namespace {

constexpr std::string_view kInvalidFolder = "请选择有效的导出文件夹";
constexpr std::string_view kOverwritesRecording = "导出文件不能覆盖原始录制，请选择其他文件名或文件夹";
constexpr std::string_view kNotAFile = "所选位置不是普通文件，请更换文件名";
constexpr std::string_view kInsideProjects = "导出文件夹不能位于录制项目的文件夹中，请选择其他文件夹";

constexpr std::string_view kRecordingFiles[] = {project_files::kScreenVideo, project_files::kCameraVideo,
                                                project_files::kCameraClip};

// Looks at the last path component only; the caller checks where the file lies.
bool is_recording_file_name(const fs::path& path) {
    for (const std::string_view name : kRecordingFiles)
        if (path.filename() == name) return true;
    return false;
}

// The project's own files, compared the way they really are on disk; a missing one is skipped.
bool is_own_recording_file(const fs::path& canonical_destination, const fs::path& project_dir) {
    for (const std::string_view name : kRecordingFiles) {
        std::error_code ec;
        const fs::path own = fs::canonical(project_dir / name, ec);
        if (!ec && own == canonical_destination) return true;
    }
    return false;
}

// Another project's recording would be lost just the same.
bool is_any_projects_recording_file(const fs::path& canonical_destination, const fs::path& projects_root) {
    std::error_code ec;
    const fs::path root = fs::canonical(projects_root, ec);
    if (ec) return false;
    // Matches exactly one level down, root/project/file: the file's grandparent must be the
    // projects root itself.
    return is_recording_file_name(canonical_destination) && canonical_destination.parent_path().parent_path() == root;
}

}  // namespace

// The accepted words are the output extensions without their dot, so format names and file endings
// cannot diverge.
std::optional<OutputFormat> parse_export_format(std::string_view text) {
    for (const OutputFormat format : {OutputFormat::Mp4, OutputFormat::Webm, OutputFormat::Gif})
        if (text == output_extension(format)) return format;
    return std::nullopt;
}

std::string export_filter_name(OutputFormat format) {
    return ascii_upper(output_extension(format)) + " 文件";
}

Status validate_export_destination(const fs::path& destination, OutputFormat format, const fs::path& project_dir,
                                   const fs::path& projects_root) {
    std::error_code ec;
    // A path equal to its own parent is the filesystem root, which names no file.
    if (!destination.is_absolute() || destination.parent_path() == destination ||
        !fs::is_directory(destination.parent_path(), ec))
        return make_error(std::string(kInvalidFolder));
    if (!has_output_extension(destination, format))
        return make_error("文件名需要以 ." + std::string(output_extension(format)) + " 结尾");

    const long max_name = ::pathconf(destination.parent_path().c_str(), _PC_NAME_MAX);
    // pathconf gives -1 on failure or when there is no limit, and NAME_MAX then applies. The limit
    // counts bytes: with 255, a name ending in .mp4 has room for 83 Chinese characters, as 83 × 3
    // + 4 = 253.
    const size_t name_limit = max_name > 0 ? static_cast<size_t>(max_name) : NAME_MAX;
    if (destination.filename().string().size() > name_limit)
        return make_error("文件名过长：最多 " + std::to_string(name_limit) + " 字节（一个汉字占 3 字节）");

    // Nothing there yet, or a dangling link the rename replaces, needs no more than the folder's check.
    const fs::file_status status = fs::status(destination, ec);
    if (fs::exists(status)) {
        const fs::path canonical = fs::canonical(destination, ec);
        if (ec) return make_error(std::string(kInvalidFolder));
        // Precedes the folder check below so that picking an actual recording gets the more
        // specific message; a new name in a project folder gets the folder one.
        if (is_own_recording_file(canonical, project_dir) || is_any_projects_recording_file(canonical, projects_root))
            return make_error(std::string(kOverwritesRecording));
        // Found now rather than when the finished export cannot be moved onto it.
        if (!fs::is_regular_file(status)) return make_error(std::string(kNotAFile));
    }
    if (is_inside_projects(destination.parent_path(), projects_root)) return make_error(std::string(kInsideProjects));
    return {};
}

// The projects root counts as inside itself. A folder that cannot be resolved counts as outside;
// validation has already made sure that it is a directory.
bool is_inside_projects(const fs::path& folder, const fs::path& projects_root) {
    std::error_code ec;
    const fs::path root = fs::canonical(projects_root, ec);
    if (ec) return false;  // no projects yet: nothing to lose
    const fs::path real = fs::canonical(folder, ec);
    if (ec) return false;
    // Compares whole components, so /a/rec2 is not inside /a/rec. The folder is inside when every
    // component of the root was matched.
    const auto [at_root, at_folder] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    return at_root == root.end();
}

// Placed in the destination's folder so that the final rename stays on one filesystem. The random
// part keeps exports to the same folder apart, and the real extension stays last.
fs::path export_temporary_path(const fs::path& destination, OutputFormat format) {
    return destination.parent_path() /
           (".vornel-" + random_hex(8) + ".tmp." + std::string(output_extension(format)));
}

fs::path export_ready_path(const fs::path& temporary, OutputFormat format) {
    // Only the last extension is replaced: .vornel-ab.tmp.mp4 becomes .vornel-ab.tmp.ready.mp4.
    return fs::path(temporary).replace_extension("ready." + std::string(output_extension(format)));
}

}  // namespace vornel
