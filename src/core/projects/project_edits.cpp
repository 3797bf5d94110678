#include "core/projects/project_edits.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

#include "base/file_io.h"
#include "core/projects/project_files.h"
#include "core/projects/project_store.h"

namespace vornel {

namespace {

constexpr const char* kSchemaVersion = "schemaVersion";
constexpr std::string_view kTooLargeToSave = "编辑内容过大（超过 1 MiB），未保存";

// FNV-1a over the bytes: a short name for one content of the file, not a secret.
std::string revision_of(std::string_view bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ull;
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
    return out;
}

std::optional<EditsProblem> problem_of(const Json& json) {
    if (!json.is_object()) return EditsProblem::Damaged;
    auto version = json.find(kSchemaVersion);
    if (version == json.end() || !version->is_number_unsigned() || version->get<uint64_t>() == 0)
        return EditsProblem::Damaged;
    if (version->get<uint64_t>() > kEditsSchemaVersion) return EditsProblem::NewerVersion;
    return std::nullopt;
}

// What is at the edits path, read under the lock: nothing, bytes, or something that is no file.
struct FileContent {
    bool present = false;
    std::optional<std::string> bytes;   // none: not a regular file, or too large
    std::optional<EditsProblem> unread;  // why the bytes are none
};

Result<FileContent> read_edits_file(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return FileContent{};
        return make_error("读取编辑记录失败: " + errno_text(errno));
    }
    // A link, a folder or a device in the file's place is nothing the editor wrote.
    if (!S_ISREG(info.st_mode)) return FileContent{true, std::nullopt, EditsProblem::Damaged};
    if (static_cast<uint64_t>(info.st_size) > kMaxEditsBytes) return FileContent{true, std::nullopt, EditsProblem::TooLarge};
    auto text = read_text_file(path, kMaxEditsBytes);
    if (!text) {
        // It grew past the limit between the look and the read.
        if (::lstat(path.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_size) > kMaxEditsBytes)
            return FileContent{true, std::nullopt, EditsProblem::TooLarge};
        return prefixed("读取编辑记录失败: ", text.error());
    }
    return FileContent{true, std::move(text).value(), std::nullopt};
}

// Renames the file beside itself under a name no other file has, so that nothing is replaced.
Result<std::string> set_aside(const fs::path& path, EditsProblem problem) {
    const std::string base = std::string(project_files::kEdits) +
                             (problem == EditsProblem::NewerVersion ? ".newer-" : ".damaged-") +
                             local_time_stamp(std::chrono::system_clock::now());
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        const fs::path target = path.parent_path() / name;
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return name;
        if (errno != EEXIST) return make_error("无法保留损坏的编辑记录: " + errno_text(errno));
    }
    return make_error("无法保留损坏的编辑记录: " + errno_text(EEXIST));
}

}  // namespace

Result<LoadedEdits> load_project_edits(const fs::path& projects_root, std::string_view id) {
    const auto dir = resolve_project_dir_in(projects_root, id);
    if (!dir) return make_error(std::string(kProjectNotFound));
    // A save waits, so that the file set aside is the one read and never a newer one.
    const ProjectLock lock = TRY(lock_project_folder(*dir));
    const fs::path path = *dir / project_files::kEdits;
    const FileContent content = TRY(read_edits_file(path));
    LoadedEdits loaded;
    if (!content.present) return loaded;
    std::optional<EditsProblem> problem = content.unread;
    if (content.bytes) {
        loaded.revision = revision_of(*content.bytes);
        auto json = parse_json(*content.bytes);
        problem = json ? problem_of(*json) : EditsProblem::Damaged;
        if (!problem) {
            loaded.edits = std::move(json).value();
            return loaded;
        }
    }
    loaded.set_aside = TRY(set_aside(path, *problem));
    loaded.problem = problem;
    return loaded;
}

Status save_project_edits(const fs::path& projects_root, std::string_view id, std::string_view text) {
    const auto dir = resolve_project_dir_in(projects_root, id);
    if (!dir) return make_error(std::string(kProjectNotFound));
    if (text.size() > kMaxEditsBytes) return make_error(std::string(kTooLargeToSave));
    auto json = parse_json(text);
    if (!json) return prefixed("编辑内容不是有效的 JSON，未保存: ", json.error());
    const auto version = json->is_object() ? json->find(kSchemaVersion) : json->end();
    if (!json->is_object() || version == json->end() || *version != kEditsSchemaVersion)
        return make_error("编辑内容的格式版本不是 " + std::to_string(kEditsSchemaVersion) + "，未保存");
    // What is written must read back: the pretty form is checked against the limit, not the text.
    const std::string written = to_pretty_json(*json);
    if (written.size() > kMaxEditsBytes) return make_error(std::string(kTooLargeToSave));
    const ProjectLock lock = TRY(lock_project_folder(*dir));
    if (Status saved = replace_file(*dir / project_files::kEdits, written); !saved)
        return prefixed("保存编辑失败: ", saved.error());
    return {};
}

Result<std::optional<std::string>> set_aside_project_edits(const fs::path& projects_root, std::string_view id,
                                                           std::string_view revision) {
    const auto dir = resolve_project_dir_in(projects_root, id);
    if (!dir) return make_error(std::string(kProjectNotFound));
    const ProjectLock lock = TRY(lock_project_folder(*dir));
    const fs::path path = *dir / project_files::kEdits;
    const FileContent content = TRY(read_edits_file(path));
    if (!content.bytes || revision_of(*content.bytes) != revision) return std::optional<std::string>();
    return std::optional<std::string>(TRY(set_aside(path, EditsProblem::Damaged)));
}

Json loaded_edits_json(const LoadedEdits& loaded) {
    Json reply = Json::object();
    reply["edits"] = loaded.edits ? *loaded.edits : Json(nullptr);
    reply["revision"] = loaded.revision.empty() ? Json(nullptr) : Json(loaded.revision);
    reply["setAside"] = loaded.set_aside ? Json(*loaded.set_aside) : Json(nullptr);
    Json problem = nullptr;
    if (loaded.problem == EditsProblem::Damaged) problem = "damaged";
    if (loaded.problem == EditsProblem::TooLarge) problem = "tooLarge";
    if (loaded.problem == EditsProblem::NewerVersion) problem = "newerVersion";
    reply["problem"] = std::move(problem);
    return reply;
}

}  // namespace vornel
