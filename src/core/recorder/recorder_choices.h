#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "core/recorder/recorder_types.h"

// The recorder bar's last choices, kept in the user's configuration folder so that the bar opens
// as it was left: what it records (a display, a window or an area of a display), system sound,
// the microphone and the camera. Only the bar writes the file; one it cannot use gives the
// defaults and is replaced whole at the next save.
namespace vornel::recorder {

namespace fs = std::filesystem;

inline constexpr uint32_t kRecorderChoicesVersion = 1;
// A few hundred bytes as written: anything near this is no file of the bar's.
inline constexpr uint64_t kMaxRecorderChoicesBytes = 64 * 1024;
inline constexpr std::string_view kRecorderChoicesFile = "recorder-bar.json";

enum class ChosenKind { Display, Window, Area };

struct ChosenSource {
    ChosenKind kind = ChosenKind::Display;
    std::string id;                // "display:<n>" or "window:<n>", as the sources list names it
    std::optional<CropRect> area;  // with ChosenKind::Area only, in the display's pixels
};

// Kept by name as well: a microphone's id is its place in the device list, which another device
// plugged in moves.
struct ChosenMicrophone {
    std::string id;
    std::string name;
};

struct RecorderChoices {
    std::optional<ChosenSource> source;          // none: the bar's own first choice
    bool system_audio = true;
    std::optional<ChosenMicrophone> microphone;  // none: no microphone
    bool camera = false;
};

// The choices an object holds, or why it is refused. A member of the wrong kind or out of range
// refuses the whole object; a member left out or null keeps its default; others are ignored.
Result<RecorderChoices> recorder_choices_from_json(const Json& json);
// The object form: the file's members besides its version, and the load_recorder_choices reply.
Json recorder_choices_json(const RecorderChoices& choices);

// The configuration folder joined with kRecorderChoicesFile; none when there is no such folder.
std::optional<fs::path> recorder_choices_path();

// Never fails: no file gives the defaults; so does a link, a folder or a device in its place, a
// file too large, unreadable, not JSON, of another version or refused, each logged in one line.
// Thread-safe.
RecorderChoices load_recorder_choices(const std::optional<fs::path>& path);

// Replaces the file whole with the choices in `text` (their object form as JSON), creating its
// folder. The error is the user's text. Thread-safe; of two saves at once, one wins whole.
Status save_recorder_choices(const std::optional<fs::path>& path, std::string_view text);

}  // namespace vornel::recorder
