/*
 * Serves the library's two actions on a recorded video: saving a copy elsewhere and showing it in
 * the file manager. Both turn an id into a project folder and then into a canonical video path
 * that must lie directly in that folder. A save then asks for a destination and copies through a
 * temporary file. The destination passes validate_save_target three times: inside the question,
 * before the copy starts and again just before the rename. Nothing is kept between calls, and
 * failures come back as text ready for display.
 */
#include "core/projects/project_video.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/file_io.h"
#include "base/paths.h"
#include "base/random.h"
#include "core/projects/file_names.h"
#include "core/projects/project_files.h"
#include "core/projects/save_destination.h"
#include "platform/windows.h"

namespace vornel {

namespace {

constexpr std::string_view kInvalidProjectPath = "项目路径无效";
constexpr std::string_view kVideoMissing = "原视频文件不存在，可能已被移动或删除";
constexpr std::string_view kInvalidVideoPath = "原视频文件路径无效";
constexpr std::string_view kInvalidFileName = "请选择有效的 MP4 文件名";
constexpr std::string_view kSaveFolderMissing = "另存为文件夹不存在";
constexpr std::string_view kInsideLibrary = "请选择媒体库之外的位置，避免覆盖原始录制";
constexpr std::string_view kNotAVideoFile = "所选位置不是视频文件，请更换文件名";

// Each prefix is followed directly by the underlying error's text.
constexpr std::string_view kSaveDialogFailed = "打开保存窗口失败：";
constexpr std::string_view kConfirmFailed = "确认替换失败：";
constexpr std::string_view kReadVideoFailed = "读取原视频失败：";
constexpr std::string_view kFolderNotWritable = "无法写入所选文件夹：";
constexpr std::string_view kSaveFailed = "另存为失败：";
constexpr std::string_view kRevealFailed = "打开视频文件路径失败：";

constexpr size_t kCopyChunkBytes = 8 * 1024;

// A relative path would depend on the process's working directory, so a bare "clip.mp4" is refused
// although its extension fits.
bool has_mp4_file_name(const fs::path& path) {
    return path.is_absolute() && has_output_extension(path, OutputFormat::Mp4);
}

// ".vornel-save-<16 hex digits>.tmp": hidden, and unlikely to meet another copy's file.
std::string temporary_save_name() { return ".vornel-save-" + random_hex(8) + ".tmp"; }

// Streams `in` into `out` through a fixed buffer, syncs and closes `out`.
Status copy_and_sync(int in, UniqueFd& out) {
    char buffer[kCopyChunkBytes];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            // An interrupted read has delivered no data, so it is simply repeated.
            if (errno == EINTR) continue;
            return make_error(errno_text(errno));
        }
        if (n == 0) break;
        if (const int err = write_all(out.get(), std::string_view(buffer, static_cast<size_t>(n)))) return make_error(errno_text(err));
    }
    // The sync needs the descriptor still open, so it comes before the close. The close is checked
    // as well, because some file systems report a delayed write error only there.
    if (const int err = sync_to_disk(out.get())) return make_error(errno_text(err));
    if (const int err = out.close()) return make_error(errno_text(err));
    return {};
}

}  // namespace

Result<fs::path> resolve_project_video(const fs::path& projects_root, const fs::path& project_dir) {
    std::error_code ec;
    // Root and folder are both canonicalised before they are compared, so a projects root reached
    // through a link still matches.
    const fs::path root = fs::canonical(projects_root, ec);
    if (ec) return make_error(io_error_text(ec));
    const fs::path folder = fs::canonical(project_dir, ec);
    if (ec) return make_error(std::string(kProjectNotFound));
    // The folder must be a direct child: with the root "/p", "/p/a" passes, while "/p/a/b" and
    // "/p" itself are refused.
    if (folder.parent_path() != root) return make_error(std::string(kInvalidProjectPath));
    const fs::path video = fs::canonical(folder / project_files::kScreenVideo, ec);
    if (ec) return make_error(std::string(kVideoMissing));
    // A "screen.mp4" that links to a file elsewhere canonicalises outside the folder.
    if (!fs::is_regular_file(video, ec) || video.parent_path() != folder)
        return make_error(std::string(kInvalidVideoPath));
    return video;
}

Status validate_save_target(const fs::path& path, const fs::path& projects_root) {
    if (!has_mp4_file_name(path)) return make_error(std::string(kInvalidFileName));
    const fs::path parent = path.parent_path();
    std::error_code ec;
    // This follows links, and a lookup error counts as missing too.
    if (!fs::is_directory(parent, ec)) return make_error(std::string(kSaveFolderMissing));
    const fs::path root = fs::canonical(projects_root, ec);
    if (ec) return make_error(io_error_text(ec));
    const fs::path canonical_parent = fs::canonical(parent, ec);
    if (ec) return make_error(io_error_text(ec));
    // The comparison uses the resolved parent, so a linked folder that leads into the library is
    // caught.
    if (is_within(canonical_parent, root)) return make_error(std::string(kInsideLibrary));
    // An existing name may itself be a link into the library.
    const fs::path canonical_path = fs::canonical(path, ec);
    // Canonicalising fails for a name that does not exist yet, the ordinary case for a new copy,
    // so an error here is no refusal.
    if (!ec && is_within(canonical_path, root)) return make_error(std::string(kInsideLibrary));
    const fs::file_status status = fs::status(path, ec);
    // A free name passes. The status follows links, so a link to a regular file is accepted and
    // one to a folder is not.
    if (fs::exists(status) && !fs::is_regular_file(status)) return make_error(std::string(kNotAVideoFile));
    return {};
}

Result<fs::path> copy_project_video(const fs::path& source, const fs::path& destination, const fs::path& projects_root) {
    TRY(validate_save_target(destination, projects_root));
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return prefixed(kReadVideoFailed, errno_text(errno));
    const fs::path folder = destination.parent_path();
    if (folder.empty()) return make_error(std::string(kSaveFolderMissing));
    // The temporary file shares the destination's folder because a rename cannot cross file
    // systems.
    const fs::path temporary = folder / temporary_save_name();
    // O_EXCL makes the open fail if the name is taken, even by a link, so no existing file is
    // truncated.
    UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (out.get() < 0) return prefixed(kFolderNotWritable, errno_text(errno));

    // The destination is only ever replaced by a complete, synced file.
    Status done = copy_and_sync(in.get(), out);
    // A long copy leaves time for the folder or the name to change, so the destination is checked
    // again right before it is replaced.
    if (done) done = validate_save_target(destination, projects_root);
    if (done) {
        std::error_code ec;
        // If the destination is a link, the rename replaces the link itself and leaves its target
        // alone.
        fs::rename(temporary, destination, ec);
        if (ec) done = make_error(io_error_text(ec));
    }
    if (!done) {
        // Reached by a failed copy, a failed second check and a failed rename alike, so none of
        // them leaves the partial file behind.
        remove_quietly(temporary);
        return prefixed(kSaveFailed, done.error());
    }
    return destination;
}

Result<std::optional<fs::path>> save_project_video_as(platform::Dialogs& dialogs, const fs::path& projects_root,
                                                      std::string_view id) {
    const auto dir = resolve_project_dir_in(projects_root, id);
    if (!dir) return make_error(std::string(kProjectNotFound));
    const fs::path video = TRY(resolve_project_video(projects_root, *dir));
    // Only the title is used, for the suggested name, yet an unreadable manifest ends the save
    // before a dialog opens.
    const ProjectManifest manifest = TRY(read_manifest(*dir / project_files::kManifest));

    const SaveDestinationQuestion question{
        {std::string(platform::kLibraryWindow), "另存为原视频", "MP4 视频", std::string(output_extension(OutputFormat::Mp4)),
         suggested_file_name(manifest.title, OutputFormat::Mp4)},
        "确认替换视频", kSaveDialogFailed, kConfirmFailed};
    const auto chosen = TRY(ask_save_destination(
        dialogs, question, [&](const fs::path& path) { return validate_save_target(path, projects_root); }));
    if (!chosen) return std::optional<fs::path>();

    // Errors returned by the copy already carry their prefix and leave through TRY; only thrown
    // exceptions get one here.
    try {
        return std::optional<fs::path>(TRY(copy_project_video(video, *chosen, projects_root)));
    } catch (const std::exception& e) {
        return prefixed(kSaveFailed, e.what());
    }
}

Status reveal_project_video(platform::FileManager& files, const fs::path& projects_root, std::string_view id) {
    const auto dir = resolve_project_dir_in(projects_root, id);
    if (!dir) return make_error(std::string(kProjectNotFound));
    const fs::path video = TRY(resolve_project_video(projects_root, *dir));
    std::error_code ec;
    // The path is canonical already; resolving it again fails if the file has vanished since, and
    // that failure gets the reveal prefix.
    const fs::path canonical = fs::canonical(video, ec);
    if (ec) return prefixed(kRevealFailed, io_error_text(ec));
    if (auto shown = files.reveal(canonical); !shown) return prefixed(kRevealFailed, shown.error());
    return {};
}

}  // namespace vornel
