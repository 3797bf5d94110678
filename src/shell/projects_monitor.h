#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace vornel::shell {

// Watches the projects folder and each project folder in it, so that the library follows what
// other processes and file managers do: a recording from the command line, a folder deleted by
// hand. Bursts of changes (a recording writes several files) become one call of `on_change`,
// a moment after the last of them. Main loop only.
class ProjectsMonitor {
public:
    ProjectsMonitor(std::filesystem::path root, std::function<void()> on_change);
    ~ProjectsMonitor();
    ProjectsMonitor(const ProjectsMonitor&) = delete;
    ProjectsMonitor& operator=(const ProjectsMonitor&) = delete;

    // The monitors' signal handler; `self` is the ProjectsMonitor.
    static void handle(GFileMonitor* monitor, GFile* file, GFile* other, GFileMonitorEvent event, gpointer self);

private:
    // Follows the folders as they are now: new ones get a monitor, vanished ones lose theirs.
    void watch_project_folders();
    void schedule_change();

    std::filesystem::path m_root;
    std::function<void()> m_on_change;
    GFileMonitor* m_root_monitor = nullptr;
    std::map<std::string, GFileMonitor*> m_folder_monitors;  // by folder name
    guint m_pending = 0;  // the timeout that reports a burst, 0 when none is waiting
};

}  // namespace vornel::shell
