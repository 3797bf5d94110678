#include "core/projects/library.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/file_io.h"
#include "base/random.h"
#include "base/text.h"
#include "core/projects/file_names.h"
#include "core/projects/project_files.h"

namespace vornel {

namespace {

constexpr std::string_view kTitleEmpty = "标题不能为空";

// Trimmed of white space at both ends, then cut to its first 80 characters.
std::string normalize_title(std::string_view title) {
    const std::string clean = sanitize_utf8(title);
    const std::vector<Utf8Char> chars = utf8_chars(clean);
    auto first = std::find_if(chars.begin(), chars.end(), [](const Utf8Char& c) { return !is_white_space(c.code_point); });
    auto last = std::find_if(chars.rbegin(), chars.rend(), [](const Utf8Char& c) { return !is_white_space(c.code_point); }).base();
    if (first >= last) return {};
    const char* begin = first->bytes.data();
    const char* end = (last - 1)->bytes.data() + (last - 1)->bytes.size();
    return capped_title(std::string_view(begin, static_cast<size_t>(end - begin)));
}

}  // namespace

std::vector<ProjectManifest> list_project_manifests(const fs::path& projects_root) {
    std::vector<ProjectManifest> manifests;
    std::error_code ec;
    for (fs::directory_iterator it(projects_root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        // Commands find a project by its folder's name, so that name is the id listed: a copy of
        // a folder never passes for the original. A name that is no id (a copy made by hand,
        // "P 副本", or this program's hidden work in progress) is no project.
        const std::string folder = it->path().filename().string();
        if (!is_valid_project_id(folder)) continue;
        if (!fs::is_directory(it->path(), entry_ec)) continue;
        auto manifest = read_manifest(it->path() / project_files::kManifest);
        if (!manifest) continue;
        manifest->id = folder;
        manifests.push_back(std::move(manifest).value());
    }
    // Compared as raw bytes: the system's RFC 3339 dates sort newest first this way.
    std::stable_sort(manifests.begin(), manifests.end(),
                     [](const ProjectManifest& a, const ProjectManifest& b) { return a.created_at > b.created_at; });
    return manifests;
}

Json project_summary_json(const ProjectManifest& manifest) {
    using namespace manifest_members;
    // Taken from the manifest as it is written, so that each member has one name and one form.
    const Json written = manifest_json(manifest);
    const Json& capture = written.at(kCapture);
    Json summary = Json::object();
    for (const char* member : {kId, kTitle, kCreatedAt}) summary[member] = written.at(member);
    for (const char* member : {kDurationSecs, kWidth, kHeight, kHasCursorTrack, kHasAudio, kHasCamera})
        summary[member] = capture.at(member);
    return summary;
}

Json list_projects_json(const fs::path& projects_root) {
    Json list = Json::array();
    for (const ProjectManifest& manifest : list_project_manifests(projects_root))
        list.push_back(project_summary_json(manifest));
    return list;
}

Status rename_project(const fs::path& projects_root, std::string_view id, std::string_view title) {
    const auto dir = resolve_project_dir_in(projects_root, id);
    if (!dir) return make_error(std::string(kProjectNotFound));
    std::string normalized = normalize_title(title);
    if (normalized.empty()) return make_error(std::string(kTitleEmpty));
    // Read, change and write as the folder's one writer: a rename in another process cannot
    // slip between, and a delete either waits for us or has already taken the folder away.
    const ProjectLock lock = TRY(lock_project_folder(*dir));
    const fs::path manifest_path = *dir / project_files::kManifest;
    ProjectManifest manifest = TRY(read_manifest(manifest_path));
    manifest.title = std::move(normalized);
    return write_manifest(manifest_path, manifest);
}

Status delete_project(const fs::path& projects_root, std::string_view id) {
    const auto dir = resolve_project_dir_in(projects_root, id);
    if (!dir) return make_error(std::string(kProjectNotFound));
    // Out of the library in one step first: a rename racing the removal then writes into no
    // folder rather than leaving half a project behind. The hidden name is never listed.
    const fs::path doomed = projects_root / (".vornel-deleting-" + std::string(id) + "-" + random_hex(8));
    std::error_code ec;
    // A writer of the folder finishes first. A link in the folder's place has no lock of its own:
    // only the link goes, its target stays.
    std::optional<ProjectLock> lock;
    if (!fs::is_symlink(*dir, ec)) lock.emplace(TRY(lock_project_folder(*dir)));
    fs::rename(*dir, doomed, ec);
    if (ec) return make_error(ec == std::errc::no_such_file_or_directory ? std::string(kProjectNotFound) : io_error_text(ec));
    // remove_all does not follow a link in the folder's place: the link goes, its target stays.
    fs::remove_all(doomed, ec);
    if (ec) {
        // What could not be removed comes back whole under its name, still a project.
        std::error_code ignored;
        fs::rename(doomed, *dir, ignored);
        return make_error(io_error_text(ec));
    }
    return {};
}

}  // namespace vornel
