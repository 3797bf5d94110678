#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/bridge/services.h"

// The hand-off that makes the library window open a project, whether or not its page is loaded
// yet: the page takes the pending id when it loads and follows "library://open-project" after.
// Thread-safe.
namespace vornel {

void open_library(AppServices& services, const std::optional<std::string>& project_id);
void open_project_by_id(AppServices& services, const std::string& project_id);
void open_latest_project(AppServices& services, const std::filesystem::path& projects_root);
std::optional<std::string> take_pending_open(AppServices& services);

}  // namespace vornel
