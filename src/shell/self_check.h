#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "core/bridge/services.h"
#include "shell/shell_windows.h"

// The self-check modes: an installed program checks itself on a machine whose data may be thrown
// away, then exits with its verdict. VORNEL_SMOKE_TEST asks for one; with VORNEL_DOCK_SMOKE also
// set (even empty) it is the recorder-bar check, otherwise the library check.
//
// Library check: 3 s after start the library page runs a fixed script (self_check.js) against
// the fixture project "ci-macos-smoke", which renames the project "MAC_SMOKE_PASS:<checks>" or
// "MAC_SMOKE_FAIL:<error>". A thread reads that project's title every 0.5 s, at most 180 times;
// the verdict is written as a JSON report to VORNEL_SMOKE_REPORT when set, and the program exits
// with 0 (pass), 1 (fail) or 2 (no verdict).
//
// Recorder-bar check: 3 s after start the recorder bar is shown; 45 s later the program exits
// with 2.
namespace vornel::shell {

enum class SelfCheckMode { None, Library, RecorderBar };

// From the environment. Thread-safe.
SelfCheckMode self_check_mode();

// Runs a check. `quit` ends the program with an exit code; it is called on the main loop.
// Main loop only; the object must outlive the main loop.
class SelfCheck {
public:
    SelfCheck(SelfCheckMode mode, ShellWindows& windows, AppServices& services, std::function<void(int)> quit);
    SelfCheck(const SelfCheck&) = delete;
    SelfCheck& operator=(const SelfCheck&) = delete;

private:
    void run_library_script();
    void watch_fixture_title(const std::stop_token& stop);
    void finish(const std::optional<std::string>& title);

    ShellWindows& m_windows;
    AppServices& m_services;
    std::function<void(int)> m_quit;
    std::jthread m_watcher;  // asked to stop and joined first when the check is dropped
};

}  // namespace vornel::shell
