/*
 * Shows the library window and emits the id of the project to open as an event. Only
 * open_latest_project also stores the id in services.ui.pending_open, which take_pending_open
 * reads; the other two rely on the event alone.
 */
#include "core/projects/open_handoff.h"

#include <vector>

#include "base/log.h"
#include "core/projects/library.h"
#include "core/windows/window_operations.h"

namespace vornel {

namespace {

constexpr std::string_view kLibraryMissing = "library 窗口不存在（可能已被销毁）";

}  // namespace

// Without a library window the request ends at the warning and the id is not emitted, unlike in
// open_project_by_id.
void open_library(AppServices& services, const std::optional<std::string>& project_id) {
    if (!services.windows.exists(platform::kLibraryWindow)) {
        log::warn(targets::projects, kLibraryMissing);
        return;
    }
    show_library(services.windows, StepFailures::Log);
    if (project_id) services.events.emit(events::library_open_project, Json(*project_id));
}

void open_project_by_id(AppServices& services, const std::string& project_id) {
    if (services.windows.exists(platform::kLibraryWindow)) show_library(services.windows, StepFailures::Ignore);
    services.events.emit(events::library_open_project, Json(project_id));
}

void open_latest_project(AppServices& services, const fs::path& projects_root) {
    const std::vector<ProjectManifest> manifests = list_project_manifests(projects_root);
    // With no projects, a pending id set earlier stays as it was.
    if (manifests.empty()) return;
    // "Latest" rests on the order list_project_manifests returns; the reference stays valid only
    // while `manifests` lives.
    const std::string& id = manifests.front().id;
    // Kept for a page that is not loaded yet; a loaded one follows the event.
    services.ui.pending_open.set(id);
    if (services.windows.exists(platform::kLibraryWindow)) show_library(services.windows, StepFailures::Ignore);
    services.events.emit(events::library_open_project, Json(id));
}

std::optional<std::string> take_pending_open(AppServices& services) { return services.ui.pending_open.take(); }

}  // namespace vornel
