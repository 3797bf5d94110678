#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

// The editor's work on a project, kept in "edits.json" beside the recording. The pages own its
// members; the core keeps the file whole, bounded and versioned, and never loses one it cannot
// read: such a file is renamed aside and the editor starts from its defaults.
namespace vornel {

namespace fs = std::filesystem;

inline constexpr uint32_t kEditsSchemaVersion = 1;
// Hundreds of segments and cuts are a few tens of kilobytes.
inline constexpr uint64_t kMaxEditsBytes = 1u << 20;

enum class EditsProblem { Damaged, TooLarge, NewerVersion };

struct LoadedEdits {
    // The file's object; none when the project has no edits yet or they were set aside.
    std::optional<Json> edits;
    // Names the bytes read, for set_aside_project_edits; empty when nothing was read.
    std::string revision;
    // What the unreadable file is now called in the project folder, and why it was set aside.
    std::optional<std::string> set_aside;
    std::optional<EditsProblem> problem;
};

// Reads "edits.json" under the folder's lock. A damaged, oversized or newer file is renamed to
// "edits.json.damaged-<time>" (or ".newer-<time>") and reported; only a folder that cannot be
// read at all is an error. Thread-safe.
Result<LoadedEdits> load_project_edits(const fs::path& projects_root, std::string_view id);

// Replaces "edits.json" whole under the folder's lock with the object in `text`, which must be
// of the current schema version and at most kMaxEditsBytes as written. Thread-safe.
Status save_project_edits(const fs::path& projects_root, std::string_view id, std::string_view text);

// Sets aside the file the pages found unusable, if it still holds the bytes named by `revision`
// (a newer save is never moved away); the name it now has, or none. Thread-safe.
Result<std::optional<std::string>> set_aside_project_edits(const fs::path& projects_root, std::string_view id,
                                                           std::string_view revision);

// The reply of load_project_edits: { edits, revision, setAside, problem }.
Json loaded_edits_json(const LoadedEdits& loaded);

}  // namespace vornel
