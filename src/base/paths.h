#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vornel {

namespace fs = std::filesystem;

inline constexpr std::string_view kAppId = "app.vornel.Vornel";
// Development copies of the sidecar tools carry this suffix.
inline constexpr std::string_view kTargetTriple = "x86_64-unknown-linux-gnu";

// $XDG_DATA_HOME (or ~/.local/share) joined with the application id; nothing when neither is known.
std::optional<fs::path> app_data_dir();
// $XDG_CONFIG_HOME (or ~/.config) joined with "vornel": the user's settings, apart from the work
// kept in the data folder. Nothing when neither is known; not created here.
std::optional<fs::path> app_config_dir();

// The projects folder, created with its parents on every call. Never fails: without a data
// folder it is "projects" in the current directory, and a folder that cannot be created shows
// up when it is used. Thread-safe.
fs::path projects_root();

// Component-wise, so that a sibling folder such as "projects-old" is not taken for "projects";
// the root itself counts as inside. Neither path is resolved: pass canonical ones.
bool is_within(const fs::path& path, const fs::path& root);

// Where a shipped tool may sit, in the order they are tried: beside the program, in the
// installed program's libexec folder, then the development places. Thread-safe.
std::vector<fs::path> sidecar_candidates(std::string_view name);
std::vector<fs::path> sidecar_candidates_for(const fs::path& executable, std::string_view name);

// The first candidate that is a regular file, else the fallback name for a search-path lookup.
// Thread-safe.
fs::path resolve_tool(std::string_view sidecar_name, std::string_view fallback_name);
fs::path first_regular_file(const std::vector<fs::path>& candidates, std::string_view fallback_name);
fs::path resolve_ffmpeg();
fs::path resolve_ffprobe();

}  // namespace vornel
