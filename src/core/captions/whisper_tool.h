#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace vornel {

namespace fs = std::filesystem;

inline constexpr const char* kWhisperSidecar = "vornel-whisper";
inline constexpr const char* kWhisperToolName = "whisper-cli";
inline constexpr const char* kWhisperPathVariable = "WHISPER_CPP_PATH";

// Where the speech tool is looked for, apart from the program's own sidecar places.
struct WhisperSearch {
    std::vector<fs::path> sidecars;         // sidecar_candidates("vornel-whisper"), in order
    std::optional<std::string> whisper_cpp_path;  // WHISPER_CPP_PATH
    std::optional<std::string> path;              // PATH
};

// The sidecar, then WHISPER_CPP_PATH (the tool itself, or a folder holding "whisper-cli"), then
// each PATH folder, then /opt/homebrew/bin and /usr/local/bin: the first regular file (links
// followed, permissions not checked). Thread-safe.
std::optional<fs::path> find_whisper_cli();
std::optional<fs::path> find_whisper_cli_in(const WhisperSearch& search);

}  // namespace vornel
