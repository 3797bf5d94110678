#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/windows/tray_notice.h"

namespace vornel::shell {

struct TrayActions {
    std::function<void()> show_library;
    std::function<void()> show_recorder_bar;
    std::function<void()> quit;
};

// The status-area icon ("main") with its menu. Without a status-notifier host it is invisible
// but harmless. Main loop only.
// Whether the desktop shows tray icons at all: a StatusNotifier host registered on the session
// bus, or an XEmbed tray holding the system-tray selection (the indicator falls back to it).
// Asks the bus with a short time-out. Main loop only.
TrayHost find_tray_host();

class Tray {
public:
    // `icon_dir` holds "vornel.png"; its absence is the caller's fatal "应用图标缺失".
    Tray(const std::string& icon_dir, TrayActions actions);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Does what choosing the menu item with this id does ("library", "recorder", "quit").
    void activate(std::string_view id) const;
    // Adds a line to what the icon says of itself (its title, which panels show as its tooltip).
    void add_note(const std::string& note);

private:
    TrayActions m_actions;
    void* m_indicator = nullptr;
    void* m_menu = nullptr;
};

}  // namespace vornel::shell
