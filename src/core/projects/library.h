#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/projects/project_store.h"

// The projects as the library lists them, and the changes it makes to them.
namespace vornel {

// The manifests of every readable project under the root, newest "createdAt" first, each with
// its folder's name as its id; folders without a readable manifest or whose name is no project id
// are left out. Equal dates keep the folder listing's order.
std::vector<ProjectManifest> list_project_manifests(const fs::path& projects_root);
// One row of the library listing.
Json project_summary_json(const ProjectManifest& manifest);
Json list_projects_json(const fs::path& projects_root);

// The title trimmed of white space at both ends and cut to its first 80 characters.
Status rename_project(const fs::path& projects_root, std::string_view id, std::string_view title);
Status delete_project(const fs::path& projects_root, std::string_view id);

}  // namespace vornel
