#include "core/recorder/camera_clip.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "base/base64.h"
#include "base/file_io.h"
#include "core/projects/project_files.h"
#include "core/projects/project_store.h"

namespace vornel {

namespace {

constexpr std::string_view kClipStillOpen = "上一段摄像头数据还未保存完成";
constexpr std::string_view kCreateFailed = "创建摄像头文件失败: ";
constexpr std::string_view kNotStarted = "摄像头会话未开始";
constexpr std::string_view kOtherProject = "摄像头会话属于其他项目";
constexpr std::string_view kDecodeFailed = "base64 解码失败: ";
constexpr std::string_view kWriteFailed = "写入摄像头数据失败: ";
constexpr std::string_view kFinishFailed = "收尾摄像头文件失败: ";

constexpr std::string_view kMarkerWriting = "writing";
constexpr std::string_view kMarkerFailed = "failed";
constexpr uint64_t kMinimumClipBytes = 1024;

// O_NOFOLLOW: a link planted in the project folder must not redirect the truncation elsewhere.
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;

// Creates or truncates a small file and writes the text. Returns 0 or the errno.
int write_marker(const std::filesystem::path& path, std::string_view text) {
    UniqueFd fd(::open(path.c_str(), kCreateFlags, 0666));
    if (!fd) return errno;
    const int write_err = write_all(fd.get(), text);
    const int close_err = fd.close();
    return write_err ? write_err : close_err;
}

}  // namespace

CameraClip::~CameraClip() {
    // Only when the process ends with a clip open: the marker keeps saying "writing".
    if (fd >= 0) ::close(fd);
}

Status begin_camera_file(UiState& ui, const std::filesystem::path& projects_root, std::string_view project_id) {
    const auto dir = resolve_project_dir_in(projects_root, project_id);
    if (!dir) return make_error(std::string(kProjectNotFound));
    // Refuses a link in the folder's place; the clip's own writes wait for nobody.
    TRY(lock_project_folder(*dir));

    std::lock_guard slot(ui.camera_file_mutex);
    if (ui.camera_file) return make_error(std::string(kClipStillOpen));

    auto clip = std::make_shared<CameraClip>();
    clip->project_id = std::string(project_id);
    clip->clip_path = *dir / project_files::kCameraClip;
    clip->marker_path = *dir / project_files::kCameraMarker;

    if (const int err = write_marker(clip->marker_path, kMarkerWriting))
        return prefixed(kCreateFailed, errno_text(err));
    clip->fd = ::open(clip->clip_path.c_str(), kCreateFlags, 0666);
    if (clip->fd < 0) {
        const int err = errno;
        remove_quietly(clip->marker_path);
        return prefixed(kCreateFailed, errno_text(err));
    }
    ui.camera_file = std::move(clip);
    return {};
}

Status write_camera_chunk(UiState& ui, std::string_view project_id, std::string_view chunk_b64) {
    // The slot lock covers only the checks; the append below holds the clip's own lock, so a
    // half-megabyte chunk does not stall begin, finish or other checks.
    std::shared_ptr<CameraClip> clip;
    {
        std::lock_guard slot(ui.camera_file_mutex);
        if (!ui.camera_file) return make_error(std::string(kNotStarted));
        if (ui.camera_file->project_id != project_id) return make_error(std::string(kOtherProject));
        clip = ui.camera_file;
    }

    auto bytes = base64_decode(chunk_b64);
    if (!bytes) return prefixed(kDecodeFailed, bytes.error());

    std::lock_guard file(clip->file_mutex);
    // A finish that ran since the check closed the file; the chunk belongs to no clip now.
    if (clip->fd < 0) return make_error(std::string(kNotStarted));
    if (const int err = write_all(clip->fd, *bytes)) return prefixed(kWriteFailed, errno_text(err));
    clip->byte_count += bytes->size();
    return {};
}

Result<bool> finish_camera_file(UiState& ui, std::string_view project_id, bool success) {
    // The slot lock is held to the end, so a new clip for the same project cannot have its marker
    // rewritten or removed by this finish.
    std::lock_guard slot(ui.camera_file_mutex);
    if (!ui.camera_file) return false;
    if (ui.camera_file->project_id != project_id) return make_error(std::string(kOtherProject));
    const std::shared_ptr<CameraClip> clip = std::exchange(ui.camera_file, nullptr);

    uint64_t byte_count = 0;
    {
        // Waits for an append in flight; later writers find the file closed.
        std::lock_guard file(clip->file_mutex);
        const int sync_err = sync_to_disk(clip->fd);
        const int close_err = ::close(clip->fd) == 0 || errno == EINTR ? 0 : errno;
        clip->fd = -1;
        if (sync_err) return prefixed(kFinishFailed, errno_text(sync_err));
        if (close_err) return prefixed(kFinishFailed, errno_text(close_err));
        byte_count = clip->byte_count;
    }

    if (success) {
        // A marker someone already removed is the state wanted, not a failure.
        if (::unlink(clip->marker_path.c_str()) != 0 && errno != ENOENT)
            return prefixed(kFinishFailed, errno_text(errno));
        return byte_count > kMinimumClipBytes;
    }
    if (const int err = write_marker(clip->marker_path, kMarkerFailed))
        return prefixed(kFinishFailed, errno_text(err));
    return false;
}

}  // namespace vornel
