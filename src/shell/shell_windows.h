#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/json.h"
#include "core/bridge/dispatcher.h"
#include "platform/windows.h"
#include "shell/window_table.h"

namespace vornel::shell {

struct PageConfig {
    std::string app_base;    // where the pages are served, e.g. "vornel://app/"
    std::string media_base;  // the loopback media door, ending in "/"
};

// The six windows with their pages, the command bridge into them and the event broadcast out.
// Only the library is made at start; every other window is made the first time a request needs
// it (hiding a window never made needs nothing), and none is destroyed while the program runs.
// WindowHost requests are thread-safe: they run on the main loop, in order, and a caller on
// another thread waits.
class ShellWindows final : public platform::WindowHost {
public:
    ShellWindows(WebKitWebContext* context, PageConfig config);
    ~ShellWindows() override;
    ShellWindows(const ShellWindows&) = delete;
    ShellWindows& operator=(const ShellWindows&) = delete;

    // Main loop only. Builds and shows the windows shown at start (the library).
    void start(const Dispatcher& dispatcher);
    // Thread-safe. Hands the event to the listeners of every page made so far.
    void broadcast(std::string_view name, const Json& payload);
    // Thread-safe. Makes the window, hidden, unless it is made already.
    Status open(std::string_view label);
    // Main loop only. True once the window is made.
    bool is_open(std::string_view label) const;
    // Main loop only; nullptr when there is no such window or it is not made yet.
    WebKitWebView* view(std::string_view label) const;
    GtkWindow* window(std::string_view label) const;

    bool exists(std::string_view label) override;
    Status show(std::string_view label) override;
    Status hide(std::string_view label) override;
    Status unminimize(std::string_view label) override;
    Status focus(std::string_view label) override;
    Status set_keep_above(std::string_view label, platform::KeepAbove keep_above) override;
    Status set_position(std::string_view label, int32_t x, int32_t y) override;
    Status set_size(std::string_view label, uint32_t width, uint32_t height) override;
    Status set_click_through(std::string_view label) override;
    Result<platform::MonitorInfo> current_monitor(std::string_view label) override;
    Result<platform::PixelSize> outer_size(std::string_view label) override;
    Result<std::string> page_url(std::string_view label) override;

    // Main loop only. True when the window is mapped.
    bool is_visible(std::string_view label) const;

    struct Entry;

    enum class BarRaise { No, Yes };
    // Main loop only. Keeps the recorder bar within reach while the annotation overlay is shown,
    // raising it above the overlay when told.
    void keep_bar_reachable(BarRaise raise);

private:
    // What a request does to a window not made yet.
    enum class Absent { Build, Skip };

    Entry* find(std::string_view label) const;
    template <class F>
    Status on_window(std::string_view label, Absent absent, F&& request);
    // Main loop only.
    void build(Entry& entry);
    WebKitWebView* related_view(const Entry& entry) const;

    WebKitWebContext* m_context;
    PageConfig m_config;
    const Dispatcher* m_dispatcher = nullptr;
    // One per table row, fixed at construction; an entry's window and view are set on the main loop.
    std::vector<std::unique_ptr<Entry>> m_entries;
};

}  // namespace vornel::shell
