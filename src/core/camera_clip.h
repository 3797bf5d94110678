#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/ui_state.h"

namespace vornel {

class Dispatcher;
struct AppServices;

// The camera clip being written: "camera.webm" plus the "camera.pending" marker beside it.
struct CameraClip {
    std::string project_id;
    std::filesystem::path clip_path;
    std::filesystem::path marker_path;
    std::mutex file_mutex;  // serialises appends
    int fd = -1;            // guarded by file_mutex
    std::atomic<uint64_t> byte_count{0};

    ~CameraClip();
};

// The three steps of the camera page's upload. Thread-safe: the clip slot's lock serialises them.
Status begin_camera_file(UiState& ui, const std::filesystem::path& projects_root, std::string_view project_id);
Status write_camera_chunk(UiState& ui, std::string_view project_id, std::string_view chunk_b64);
Result<bool> finish_camera_file(UiState& ui, std::string_view project_id, bool success);

void register_camera_clip_commands(Dispatcher& dispatcher, AppServices& services);

}  // namespace vornel
