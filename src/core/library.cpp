/*
 * Manages the recorded projects on disk and hands them to the library window. Each project is a
 * folder under one root with a manifest and a screen video; nothing is cached, so a listing reads
 * the folders afresh. Rename, delete, save and reveal first resolve an id to its folder. Saving
 * then passes through the dialog, the target check, the replace question and a copy by way of a
 * temporary file. Opening the latest project parks its id in shared state before sending the
 * event, and the command handlers at the end translate between arguments, these functions and
 * JSON.
 */
#include "core/library.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#include "core/app.h"
#include "core/child_process.h"
#include "core/dispatcher.h"
#include "core/events.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/window_commands.h"
#include "platform/dialogs.h"
#include "platform/windows.h"

namespace vornel {

namespace {

constexpr std::string_view kTitleEmpty = "标题不能为空";
constexpr std::string_view kInvalidProjectPath = "项目路径无效";
constexpr std::string_view kVideoMissing = "原视频文件不存在，可能已被移动或删除";
constexpr std::string_view kInvalidVideoPath = "原视频文件路径无效";
constexpr std::string_view kInvalidFileName = "请选择有效的 MP4 文件名";
constexpr std::string_view kSaveFolderMissing = "另存为文件夹不存在";
constexpr std::string_view kInsideLibrary = "请选择媒体库之外的位置，避免覆盖原始录制";
constexpr std::string_view kNotAVideoFile = "所选位置不是视频文件，请更换文件名";
constexpr std::string_view kLibraryMissing = "library 窗口不存在（可能已被销毁）";

// Each prefix is followed directly by the underlying error's text.
constexpr std::string_view kSaveDialogFailed = "打开保存窗口失败：";
constexpr std::string_view kConfirmFailed = "确认替换失败：";
constexpr std::string_view kReadVideoFailed = "读取原视频失败：";
constexpr std::string_view kFolderNotWritable = "无法写入所选文件夹：";
constexpr std::string_view kSaveFailed = "另存为失败：";
constexpr std::string_view kRevealFailed = "打开视频文件路径失败：";

constexpr std::string_view kManifestName = "project.json";
constexpr std::string_view kScreenVideoName = "screen.mp4";
// Counted in code points, not bytes: 80 Chinese characters of three bytes each are kept whole. It
// bounds both stored titles and suggested file names.
constexpr size_t kMaxTitleChars = 80;
constexpr size_t kCopyChunkBytes = 8 * 1024;

Error prefixed(std::string_view prefix, std::string_view detail) {
    return make_error(std::string(prefix) + std::string(detail));
}

// ---- text -----------------------------------------------------------------------------------

struct Utf8Char {
    char32_t code_point;
    // A view into the text given to utf8_chars, so that text must outlive the characters.
    std::string_view bytes;
};

// The characters of valid UTF-8 text (run sanitize_utf8 on anything else first).
std::vector<Utf8Char> utf8_chars(std::string_view text) {
    std::vector<Utf8Char> chars;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 1;
        char32_t code_point = lead;
        // The lead byte gives the length and the top bits, and each following byte adds six more.
        // For C3 A9 the length is 2 and the start value 3, and (3 << 6) | 0x29 gives U+00E9.
        if (lead >= 0xF0) length = 4, code_point = lead & 0x07;
        else if (lead >= 0xE0) length = 3, code_point = lead & 0x0F;
        else if (lead >= 0xC0) length = 2, code_point = lead & 0x1F;
        // Keeps a sequence cut off at the end of the text from being read past that end.
        length = std::min(length, text.size() - i);
        for (size_t k = 1; k < length; ++k)
            code_point = (code_point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        chars.push_back({code_point, text.substr(i, length)});
        i += length;
    }
    return chars;
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Trimmed of white space at both ends, then cut to its first 80 characters.
std::string normalize_title(std::string_view title) {
    // Held in a local because the characters below point into it.
    const std::string clean = sanitize_utf8(title);
    const std::vector<Utf8Char> chars = utf8_chars(clean);
    auto first = std::find_if(chars.begin(), chars.end(), [](const Utf8Char& c) { return !is_white_space(c.code_point); });
    // base() turns the reverse hit into the position just after the last character to keep. For
    // text that is all white space, first is the end and last is the beginning, so the loop does
    // not run and the title comes out empty.
    auto last = std::find_if(chars.rbegin(), chars.rend(), [](const Utf8Char& c) { return !is_white_space(c.code_point); }).base();
    std::string out;
    size_t kept = 0;
    for (auto it = first; it < last && kept < kMaxTitleChars; ++it, ++kept) out += it->bytes;
    return out;
}

// Changes only a to z, whatever the locale; the bytes of other UTF-8 characters pass through
// untouched.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Device names that Windows reserves whatever the extension.
bool is_reserved_device_name(std::string_view stem) {
    const std::string upper = ascii_upper(stem);
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    // Matches COM1 to COM9 and LPT1 to LPT9. "COM0" fails the digit range and "COM10" the length
    // test.
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}

// ---- paths ----------------------------------------------------------------------------------

// Component-wise: "/a/bc" is not inside "/a/b"; the root itself counts as inside.
bool is_within(const fs::path& path, const fs::path& root) {
    // Compares the components as written and resolves no links or "..", so callers pass canonical
    // paths on both sides.
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        // The end test must come before the dereference. A path that runs out first is an ancestor
        // of the root, not inside it: "/a" is not within "/a/b".
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

// Judges the spelling alone and does not touch the disk.
bool has_mp4_file_name(const fs::path& path) {
    if (!path.is_absolute()) return false;
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return false;
    const size_t dot = name.rfind('.');
    // A dot in first place starts a hidden name, not an extension: ".mp4" is refused while
    // "clip.MP4" passes.
    if (dot == std::string::npos || dot == 0) return false;
    return ascii_upper(std::string_view(name).substr(dot + 1)) == "MP4";
}

// ".vornel-save-<16 hex digits>.tmp": hidden, and unlikely to meet another copy's file.
std::string temporary_save_name() {
    // One engine per thread, seeded on first use, so concurrent saves need no lock here. The name
    // takes 33 characters and its terminator, well within the buffer.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    char name[48];
    std::snprintf(name, sizeof name, ".vornel-save-%016llx.tmp", static_cast<unsigned long long>(engine()));
    return name;
}

// Streams `in` into `out` through a fixed buffer, syncs and closes `out`.
Status copy_and_sync(int in, UniqueFd& out) {
    char buffer[kCopyChunkBytes];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so the same read is tried
            // again.
            if (errno == EINTR) continue;
            return make_error(errno_text(errno));
        }
        // Zero is the end of the source; an empty source therefore yields an empty, synced copy.
        if (n == 0) break;
        if (const int err = write_all(out.get(), std::string_view(buffer, static_cast<size_t>(n)))) return make_error(errno_text(err));
    }
    if (const int err = sync_to_disk(out.get())) return make_error(errno_text(err));
    // Closed explicitly because the destructor would drop the error. Afterwards the descriptor is
    // no longer owned, so nothing closes it twice.
    if (const int err = out.close()) return make_error(errno_text(err));
    return {};
}

// For commands with nothing to return: success becomes JSON null, and a failure keeps its error.
Result<Json> null_or_error(Status status) {
    if (!status) return std::move(status).take_error();
    return Json(nullptr);
}

}  // namespace

std::string_view output_extension(OutputFormat format) {
    switch (format) {
        case OutputFormat::Mp4: return "mp4";
        case OutputFormat::Webm: return "webm";
        case OutputFormat::Gif: return "gif";
    }
    // Reached only by a value outside the enumerators, which falls back to MP4.
    return "mp4";
}

// ---- listing, rename, delete ----------------------------------------------------------------

std::vector<ProjectManifest> list_project_manifests(const fs::path& projects_root) {
    std::vector<ProjectManifest> manifests;
    std::error_code ec;
    // A root that cannot be opened gives an empty list, and an error on the way ends the walk with
    // what was gathered so far. Neither is reported to the caller.
    for (fs::directory_iterator it(projects_root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        if (!fs::is_directory(it->path(), entry_ec)) continue;
        // A folder whose manifest cannot be read is left out silently, so that one damaged project
        // does not hide the rest.
        auto manifest = read_manifest(it->path() / kManifestName);
        if (manifest) manifests.push_back(std::move(manifest).value());
    }
    // Compared as raw bytes: the system's RFC 3339 dates sort newest first this way.
    std::stable_sort(manifests.begin(), manifests.end(),
                     [](const ProjectManifest& a, const ProjectManifest& b) { return a.created_at > b.created_at; });
    return manifests;
}

Json project_summary_json(const ProjectManifest& manifest) {
    Json summary = Json::object();
    summary["id"] = manifest.id;
    summary["title"] = manifest.title;
    summary["createdAt"] = manifest.created_at;
    summary["durationSecs"] = manifest.capture.duration_secs;
    summary["width"] = manifest.capture.width;
    summary["height"] = manifest.capture.height;
    summary["hasCursorTrack"] = manifest.capture.has_cursor_track;
    summary["hasAudio"] = manifest.capture.has_audio;
    summary["hasCamera"] = manifest.capture.has_camera;
    return summary;
}

Json list_projects_json(const fs::path& projects_root) {
    Json list = Json::array();
    for (const ProjectManifest& manifest : list_project_manifests(projects_root))
        list.push_back(project_summary_json(manifest));
    return list;
}

// Only the title in the manifest changes. The folder keeps its name, so the id that leads to it
// stays usable.
Status rename_project(const fs::path& projects_root, std::string_view id, std::string_view title) {
    const auto dir = resolve_project_dir_in(projects_root, id);
    if (!dir) return make_error(std::string(kProjectNotFound));
    std::string normalized = normalize_title(title);
    // Tested after trimming, so a title of nothing but spaces is refused before the manifest is
    // read.
    if (normalized.empty()) return make_error(std::string(kTitleEmpty));
    const fs::path manifest_path = *dir / kManifestName;
    auto manifest = read_manifest(manifest_path);
    if (!manifest) return std::move(manifest).take_error();
    manifest->title = std::move(normalized);
    return write_manifest(manifest_path, *manifest);
}

Status delete_project(const fs::path& projects_root, std::string_view id) {
    const auto dir = resolve_project_dir_in(projects_root, id);
    if (!dir) return make_error(std::string(kProjectNotFound));
    // remove_all does not follow a link in the folder's place: the link goes, its target stays.
    std::error_code ec;
    // Removal is not atomic: when it reports an error, part of the folder may already be gone.
    fs::remove_all(*dir, ec);
    if (ec) return make_error(io_error_text(ec));
    return {};
}

// ---- the project's video --------------------------------------------------------------------

Result<fs::path> resolve_project_video(const fs::path& projects_root, const fs::path& project_dir) {
    std::error_code ec;
    // All three paths are canonicalised, so the comparisons below see where links really lead
    // rather than how a path was spelled.
    const fs::path root = fs::canonical(projects_root, ec);
    if (ec) return make_error(io_error_text(ec));
    const fs::path folder = fs::canonical(project_dir, ec);
    if (ec) return make_error(std::string(kProjectNotFound));
    // The folder must be a direct child of the root. A nested folder, or a link in the root that
    // leads elsewhere, is refused here.
    if (folder.parent_path() != root) return make_error(std::string(kInvalidProjectPath));
    // canonical fails for a name that does not exist and for a dangling link, so both are reported
    // as a missing video.
    const fs::path video = fs::canonical(folder / kScreenVideoName, ec);
    if (ec) return make_error(std::string(kVideoMissing));
    // A "screen.mp4" that links to a file elsewhere canonicalises outside the folder.
    if (!fs::is_regular_file(video, ec) || video.parent_path() != folder)
        return make_error(std::string(kInvalidVideoPath));
    return video;
}

// Replaces unsuitable characters one for one, trims dots and spaces, then guards reserved names.
// The title "a/b: c." becomes "a_b_ c." and then "a_b_ c", which for MP4 gives "a_b_ c.mp4".
std::string suggested_file_name(std::string_view title, OutputFormat format) {
    const std::string clean = sanitize_utf8(title);
    std::string name;
    size_t count = 0;
    for (const Utf8Char& c : utf8_chars(clean)) {
        // Compares before counting, so 80 characters are handled and the 81st ends the loop.
        if (count++ == kMaxTitleChars) break;
        const bool control = c.code_point < 32 || (c.code_point >= 127 && c.code_point <= 159);
        // The range test must precede the cast: cut to one byte, U+012F would look like "/".
        const bool forbidden = c.code_point < 128 && std::string_view("<>:\"/\\|?*").find(static_cast<char>(c.code_point)) !=
                                                         std::string_view::npos;
        if (control || forbidden) name += '_';
        else name += c.bytes;
    }
    const size_t begin = name.find_first_not_of(". ");
    // A leading dot would hide the file, and Windows drops trailing dots and spaces. A name made
    // only of these becomes empty and takes the default below.
    name = begin == std::string::npos ? std::string() : name.substr(begin, name.find_last_not_of(". ") - begin + 1);
    if (name.empty()) name = "录制";
    // The reserved names hold with any extension, so only the part before the first dot counts:
    // "con.old" is suggested as "_con.old.mp4".
    const std::string_view stem = std::string_view(name).substr(0, name.find('.'));
    const std::string prefix = is_reserved_device_name(stem) ? "_" : "";
    return prefix + name + "." + std::string(output_extension(format));
}

// Called both before the user is asked about replacing and around the copy, so it must stay free
// of side effects.
Status validate_save_target(const fs::path& path, const fs::path& projects_root) {
    if (!has_mp4_file_name(path)) return make_error(std::string(kInvalidFileName));
    const fs::path parent = path.parent_path();
    std::error_code ec;
    if (!fs::is_directory(parent, ec)) return make_error(std::string(kSaveFolderMissing));
    const fs::path root = fs::canonical(projects_root, ec);
    if (ec) return make_error(io_error_text(ec));
    const fs::path canonical_parent = fs::canonical(parent, ec);
    if (ec) return make_error(io_error_text(ec));
    // Checked on the resolved parent, so a linked folder that leads into the library is caught as
    // well. The library root itself also counts as inside.
    if (is_within(canonical_parent, root)) return make_error(std::string(kInsideLibrary));
    // An existing name may itself be a link into the library.
    const fs::path canonical_path = fs::canonical(path, ec);
    // An error here is normal for a new file, which has no canonical path yet; the parent check
    // above has then already covered it.
    if (!ec && is_within(canonical_path, root)) return make_error(std::string(kInsideLibrary));
    // Follows links: a link to a regular file passes, while a folder named "clip.mp4" is refused.
    // A name that does not exist passes too.
    const fs::file_status status = fs::status(path, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) return make_error(std::string(kNotAVideoFile));
    return {};
}

Result<fs::path> copy_project_video(const fs::path& source, const fs::path& destination, const fs::path& projects_root) {
    // Checked here even though save_project_video_as has done so, because this function can be
    // called on its own.
    if (auto valid = validate_save_target(destination, projects_root); !valid) return std::move(valid).take_error();
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return prefixed(kReadVideoFailed, errno_text(errno));
    const fs::path folder = destination.parent_path();
    if (folder.empty()) return make_error(std::string(kSaveFolderMissing));
    // Placed beside the destination so that the rename stays within one file system; across two it
    // would fail.
    const fs::path temporary = folder / temporary_save_name();
    // O_EXCL makes a name already taken, even by a link, an error instead of overwriting it. The
    // mode is narrowed by the umask, which gives the copy the permissions of an ordinary new file.
    UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (out.get() < 0) return prefixed(kFolderNotWritable, errno_text(errno));

    // The destination is only ever replaced by a complete, synced file.
    Status done = copy_and_sync(in.get(), out);
    // Checked again because a long copy leaves time for the folder or the name to change.
    if (done) done = validate_save_target(destination, projects_root);
    if (done) {
        std::error_code ec;
        // Replaces an existing name in one step, so other programs see either the old file or the
        // whole new one. If the name is a link, the link is replaced and its target is left alone.
        fs::rename(temporary, destination, ec);
        if (ec) done = make_error(io_error_text(ec));
    }
    // The temporary file exists from here back to its open, so every failed Status in between ends
    // in this one cleanup. Unlinking works even while the descriptor is still open.
    if (!done) {
        ::unlink(temporary.c_str());
        return prefixed(kSaveFailed, done.error());
    }
    return destination;
}

// Has three outcomes: the saved path, an empty optional when the user cancels or declines, and an
// error. The project, video and manifest are checked first, so no dialog opens for a project that
// cannot be saved.
Result<std::optional<fs::path>> save_project_video_as(platform::Dialogs& dialogs, const fs::path& projects_root,
                                                      std::string_view id) {
    const auto dir = resolve_project_dir_in(projects_root, id);
    if (!dir) return make_error(std::string(kProjectNotFound));
    auto video = resolve_project_video(projects_root, *dir);
    if (!video) return std::move(video).take_error();
    const auto manifest = read_manifest(*dir / kManifestName);
    if (!manifest) return make_error(manifest.error());

    const platform::SaveDialogRequest request{std::string(kLibraryWindow), "另存为原视频", "MP4 视频",
                                              std::string(output_extension(OutputFormat::Mp4)),
                                              suggested_file_name(manifest->title, OutputFormat::Mp4)};
    const auto chosen = dialogs.save_file(request);
    if (!chosen) return prefixed(kSaveDialogFailed, chosen.error());
    // The outer layer says whether the dialog worked, the inner one whether a file was chosen;
    // cancelling is not an error.
    if (!chosen->has_value()) return std::optional<fs::path>();
    const fs::path destination = **chosen;
    // Comes before the replace question, so that the user is not asked to confirm a target that
    // would be refused anyway.
    if (auto valid = validate_save_target(destination, projects_root); !valid) return std::move(valid).take_error();

    // Asked for anything at the name, a dangling link included, since the rename replaces it.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(destination, ec))) {
        const auto replace = dialogs.confirm(std::string(kLibraryWindow), "确认替换视频",
                                             destination.string() + " 已存在，是否替换？");
        if (!replace) return prefixed(kConfirmFailed, replace.error());
        if (!*replace) return std::optional<fs::path>();
    }

    // Path and string operations can throw; this turns such an exception into the same kind of
    // error as a failed copy.
    try {
        auto copied = copy_project_video(*video, destination, projects_root);
        if (!copied) return std::move(copied).take_error();
        return std::optional<fs::path>(std::move(copied).value());
    } catch (const std::exception& e) {
        return prefixed(kSaveFailed, e.what());
    }
}

Status reveal_project_video(platform::FileManager& files, const fs::path& projects_root, std::string_view id) {
    const auto dir = resolve_project_dir_in(projects_root, id);
    if (!dir) return make_error(std::string(kProjectNotFound));
    // The same check as for saving, so a video that links out of its project folder is not
    // revealed.
    auto video = resolve_project_video(projects_root, *dir);
    if (!video) return std::move(video).take_error();
    std::error_code ec;
    const fs::path canonical = fs::canonical(*video, ec);
    if (ec) return prefixed(kRevealFailed, io_error_text(ec));
    if (auto shown = files.reveal(canonical); !shown) return prefixed(kRevealFailed, shown.error());
    return {};
}

// Joins the parts as they are, without escaping and without looking at the disk, so both must
// already be fit for a URL path.
std::string media_url(std::string_view id, std::string_view file) {
    return "media://localhost/" + std::string(id) + "/" + std::string(file);
}

// ---- open hand-off --------------------------------------------------------------------------

void open_library(AppServices& services, const std::optional<std::string>& project_id) {
    // Without a window this one logs and stops, sending no event, unlike the two functions below.
    if (!services.windows.exists(kLibraryWindow)) {
        log::warn(targets::commands, kLibraryMissing);
        return;
    }
    show_library(services.windows, StepFailures::Log);
    if (project_id) services.events.emit(events::library_open_project, Json(*project_id));
}

void open_project_by_id(AppServices& services, const std::string& project_id) {
    if (services.windows.exists(kLibraryWindow)) show_library(services.windows, StepFailures::Ignore);
    // Sent whether or not the window exists; showing the window and choosing the project are
    // separate steps.
    services.events.emit(events::library_open_project, Json(project_id));
}

void open_latest_project(AppServices& services, const fs::path& projects_root) {
    const std::vector<ProjectManifest> manifests = list_project_manifests(projects_root);
    // With no readable project, nothing is parked, shown or sent.
    if (manifests.empty()) return;
    // The list is sorted newest first, so the front is the latest. The reference stays valid
    // because the vector lives to the end of the function.
    const std::string& id = manifests.front().id;
    // Kept for a page that is not loaded yet; a loaded one follows the event.
    services.ui.pending_open.set(id);
    if (services.windows.exists(kLibraryWindow)) show_library(services.windows, StepFailures::Ignore);
    services.events.emit(events::library_open_project, Json(id));
}

std::optional<std::string> take_pending_open(AppServices& services) { return services.ui.pending_open.take(); }

// ---- commands -------------------------------------------------------------------------------

void register_library_commands(Dispatcher& dispatcher, AppServices& services) {
    // projects_root() is called on each command rather than once at registration. Handlers that
    // capture services hold a reference, so services must outlive every call the dispatcher makes.
    dispatcher.set_handler("list_projects", [](const CallContext&, const Args&) -> Result<Json> {
        return list_projects_json(projects_root());
    });
    dispatcher.set_handler("rename_project", [](const CallContext&, const Args& args) -> Result<Json> {
        return null_or_error(rename_project(projects_root(), args.text("id"), args.text("title")));
    });
    dispatcher.set_handler("delete_project", [](const CallContext&, const Args& args) -> Result<Json> {
        return null_or_error(delete_project(projects_root(), args.text("id")));
    });
    dispatcher.set_handler("save_project_video_as", [&services](const CallContext&, const Args& args) -> Result<Json> {
        // Returns only once the dialogs are answered and the copy is done, so this command
        // occupies its thread for as long as the user takes.
        auto saved = save_project_video_as(services.dialogs, projects_root(), args.text("id"));
        if (!saved) return std::move(saved).take_error();
        // Null tells the page that the user cancelled or declined; a real failure has already left
        // as an error.
        return saved->has_value() ? Json((*saved)->string()) : Json(nullptr);
    });
    dispatcher.set_handler("reveal_project_video", [&services](const CallContext&, const Args& args) -> Result<Json> {
        return null_or_error(reveal_project_video(services.files, projects_root(), args.text("id")));
    });
    dispatcher.set_handler("media_url", [](const CallContext&, const Args& args) -> Result<Json> {
        return Json(media_url(args.text("id"), args.text("file")));
    });
    dispatcher.set_handler("open_library", [&services](const CallContext&, const Args& args) -> Result<Json> {
        // The project id is optional here: without one the window is merely brought up and no
        // project is opened.
        open_library(services, args.optional_text("projectId"));
        return Json(nullptr);
    });
    dispatcher.set_handler("open_project_by_id", [&services](const CallContext&, const Args& args) -> Result<Json> {
        open_project_by_id(services, args.text("projectId"));
        return Json(nullptr);
    });
    dispatcher.set_handler("open_latest_project", [&services](const CallContext&, const Args&) -> Result<Json> {
        open_latest_project(services, projects_root());
        return Json(nullptr);
    });
    dispatcher.set_handler("take_pending_open", [&services](const CallContext&, const Args&) -> Result<Json> {
        const auto id = take_pending_open(services);
        // Null means that no project was waiting to be opened.
        return id ? Json(*id) : Json(nullptr);
    });
}

}  // namespace vornel
