#pragma once

#include <string_view>

// The files of a project folder, by what they hold. The pages learn the same names from the
// generated bridge (bridge_types.h).
namespace vornel::project_files {

inline constexpr std::string_view kManifest = "project.json";
inline constexpr std::string_view kScreenVideo = "screen.mp4";
inline constexpr std::string_view kCursorTrack = "cursor.json";
inline constexpr std::string_view kThumbnail = "thumbnail.jpg";
inline constexpr std::string_view kCameraClip = "camera.webm";
// Beside the camera clip while it is written: "writing", or "failed" after a failed upload.
inline constexpr std::string_view kCameraMarker = "camera.pending";
inline constexpr std::string_view kCameraVideo = "camera.mp4";
inline constexpr std::string_view kSystemAudio = "system.pcm";
inline constexpr std::string_view kMicAudio = "mic.pcm";
inline constexpr std::string_view kCaptions = "captions.json";
// The editor's work: zooms, look, bubble, caption switch.
inline constexpr std::string_view kEdits = "edits.json";

struct Entry {
    std::string_view key;  // the name the pages use
    std::string_view file;
};

inline constexpr Entry kAll[] = {
    {"manifest", kManifest},       {"screenVideo", kScreenVideo}, {"cursorTrack", kCursorTrack},
    {"thumbnail", kThumbnail},     {"cameraClip", kCameraClip},   {"cameraMarker", kCameraMarker},
    {"cameraVideo", kCameraVideo}, {"systemAudio", kSystemAudio}, {"micAudio", kMicAudio},
    {"captions", kCaptions},       {"edits", kEdits},
};

}  // namespace vornel::project_files
