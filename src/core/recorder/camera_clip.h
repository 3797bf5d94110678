#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/bridge/ui_state.h"

namespace vornel {

// The camera clip being written: "camera.webm" plus the "camera.pending" marker beside it.
// Held in UiState::camera_file; a writer keeps its own reference while it appends, so the clip
// may outlive its place in the slot.
struct CameraClip {
    std::string project_id;
    std::filesystem::path clip_path;
    std::filesystem::path marker_path;
    std::mutex file_mutex;  // serialises appends and the final close
    int fd = -1;            // guarded by file_mutex; -1 once the clip is finished
    std::atomic<uint64_t> byte_count{0};

    CameraClip() = default;
    CameraClip(const CameraClip&) = delete;
    CameraClip& operator=(const CameraClip&) = delete;
    ~CameraClip();
};

// The three steps of the camera page's upload. Thread-safe: the clip slot's lock serialises begin,
// finish and the checks of a write; appends run outside it under the clip's own lock.
// Each chunk lands whole and contiguous; chunks sent one after another land in that order. A
// write that races a finish either lands before the final sync (and is counted) or fails with
// "摄像头会话未开始".
Status begin_camera_file(UiState& ui, const std::filesystem::path& projects_root, std::string_view project_id);
Status write_camera_chunk(UiState& ui, std::string_view project_id, std::string_view chunk_b64);
// True when the clip ended successfully with more than 1024 bytes; false when none was open.
Result<bool> finish_camera_file(UiState& ui, std::string_view project_id, bool success);

}  // namespace vornel
