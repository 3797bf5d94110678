#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/json.h"
#include "core/bridge/dispatcher.h"

namespace vornel::shell {

class ShellWindows;

// A local control socket for automated end-to-end tests, opened only when the environment names
// one (VORNEL_CONTROL_SOCKET). One JSON request per line, one JSON answer per line:
//   {"op":"eval","window":"library","js":"return document.title"}  runs an async function body
//   {"op":"windows"}                                               titles, visibility, geometry;
//                                                                  "made": false for one not made yet
//   {"op":"open","window":"recorder"}                              makes the window (hidden) if needed
//   {"op":"call","cmd":"…","args":{…},"window":"…"}                a command as that window
//   {"op":"events"}                                                events broadcast so far
//   {"op":"tray","item":"library"}                                 a status-menu item
// The socket file is created with mode 0600 and removed at exit.
class TestControl {
public:
    using TrayItem = std::function<void(std::string_view id)>;
    TestControl(std::string socket_path, ShellWindows& windows, const Dispatcher& dispatcher, TrayItem tray);
    ~TestControl();
    TestControl(const TestControl&) = delete;
    TestControl& operator=(const TestControl&) = delete;

    // Thread-safe.
    void record_event(std::string_view name, const Json& payload);

private:
    void serve();
    Json handle(const Json& request);
    // Runs `job` on the main loop and waits for its result, or gives up (nullopt) once the
    // program is quitting: the main loop may never run the job then, and the exit must not
    // wait for it.
    template <class F>
    auto on_main(F job) -> std::optional<std::invoke_result_t<F>>;
    template <class T>
    std::optional<T> await(std::future<T>& answer) const;

    std::string m_path;
    ShellWindows& m_windows;
    const Dispatcher& m_dispatcher;
    TrayItem m_tray;
    int m_listen_fd = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stopping{false};
    // Cleared on the main loop when this object goes; jobs it posted check it before they run.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::thread m_thread;
    std::mutex m_events_mutex;  // guards m_events
    std::deque<Json> m_events;
};

}  // namespace vornel::shell
