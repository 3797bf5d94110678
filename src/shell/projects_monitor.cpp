#include "shell/projects_monitor.h"

#include <system_error>
#include <utility>

#include "core/projects/project_files.h"

namespace vornel::shell {

namespace {

// Long enough to gather a recording's last files and a rename's temporary file into one call.
constexpr guint kQuietMs = 250;

GFileMonitor* monitor_folder(const std::filesystem::path& folder, gpointer self) {
    GFile* file = g_file_new_for_path(folder.c_str());
    GFileMonitor* monitor = g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    g_object_unref(file);
    if (monitor) g_signal_connect(monitor, "changed", G_CALLBACK(ProjectsMonitor::handle), self);
    return monitor;
}

// The files of a project folder that change its card: the manifest, and the thumbnail, which a
// recording writes after its manifest (a card listed before it came has no picture yet).
bool is_shown_file(GFile* file) {
    if (!file) return false;
    char* name = g_file_get_basename(file);
    const bool shown = name && (project_files::kManifest == name || project_files::kThumbnail == name);
    g_free(name);
    return shown;
}

void drop(GFileMonitor* monitor) {
    g_file_monitor_cancel(monitor);
    g_signal_handlers_disconnect_matched(monitor, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, nullptr);
    g_object_unref(monitor);
}

}  // namespace

ProjectsMonitor::ProjectsMonitor(std::filesystem::path root, std::function<void()> on_change)
    : m_root(std::move(root)), m_on_change(std::move(on_change)) {
    m_root_monitor = monitor_folder(m_root, this);
    watch_project_folders();
}

ProjectsMonitor::~ProjectsMonitor() {
    if (m_pending) g_source_remove(m_pending);
    for (auto& [name, monitor] : m_folder_monitors) drop(monitor);
    if (m_root_monitor) drop(m_root_monitor);
}

void ProjectsMonitor::handle(GFileMonitor* monitor, GFile* file, GFile* other, GFileMonitorEvent event,
                             gpointer self) {
    auto* watcher = static_cast<ProjectsMonitor*>(self);
    // Attribute changes (times, modes) change nothing the library shows.
    if (event == G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED || event == G_FILE_MONITOR_EVENT_PRE_UNMOUNT) return;
    // Inside a project folder only the manifest and the thumbnail change what the library shows;
    // the media files of a recording in progress change all the time.
    if (monitor != watcher->m_root_monitor && !is_shown_file(file) && !is_shown_file(other)) return;
    watcher->schedule_change();
}

void ProjectsMonitor::watch_project_folders() {
    std::map<std::string, GFileMonitor*> kept;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(m_root, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
        const std::string name = it->path().filename().string();
        if (auto found = m_folder_monitors.find(name); found != m_folder_monitors.end()) {
            kept.emplace(name, std::exchange(found->second, nullptr));
        } else if (GFileMonitor* monitor = monitor_folder(it->path(), this)) {
            kept.emplace(name, monitor);
        }
    }
    for (auto& [name, monitor] : m_folder_monitors)
        if (monitor) drop(monitor);
    m_folder_monitors = std::move(kept);
}

void ProjectsMonitor::schedule_change() {
    if (m_pending) g_source_remove(m_pending);
    m_pending = g_timeout_add(kQuietMs, [](gpointer data) -> gboolean {
        auto* self = static_cast<ProjectsMonitor*>(data);
        self->m_pending = 0;
        self->watch_project_folders();
        self->m_on_change();
        return G_SOURCE_REMOVE;
    }, this);
}

}  // namespace vornel::shell
