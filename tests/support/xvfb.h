#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/child_process.h"
#include "support/temp_dir.h"

// A private X server for tests: Xvfb on a display number it picks itself (so tests may run in
// parallel), optionally with a window manager and a compositor, all stopped when it ends.
//
//   class MyTest : public vornel::test::XvfbTest {
//       vornel::test::XvfbOptions xvfb_options() const override { return {.window_manager = …}; }
//   };
//   TEST_F(MyTest, Works) { /* DISPLAY is set; display() names it */ }
//
// A test whose programs are missing is skipped with the reason; one whose server does not come
// up fails. Outside a fixture, use XvfbSession::start() and missing_x_programs() directly.
namespace vornel::test {

enum class WindowManager { None, Openbox };
enum class Compositor { None, Xcompmgr };

struct XvfbOptions {
    uint32_t width = 1280;
    uint32_t height = 720;
    WindowManager window_manager = WindowManager::None;
    Compositor compositor = Compositor::None;
};

inline bool program_in_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest = path;
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::filesystem::path dir(std::string(rest.substr(0, colon)));
        if (!dir.empty() && ::access((dir / name).c_str(), X_OK) == 0) return true;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return false;
}

// The reason a session with these options cannot start here (a program and its package), or
// nothing. `also_needed` lists further programs the test runs itself, as {program, package}.
inline std::optional<std::string> missing_x_programs(
    const XvfbOptions& options, const std::vector<std::pair<std::string, std::string>>& also_needed = {}) {
    std::vector<std::pair<std::string, std::string>> needed = {{"Xvfb", "xvfb"}};
    // xwininfo tells when the window manager or the compositor is ready.
    if (options.window_manager != WindowManager::None || options.compositor != Compositor::None)
        needed.emplace_back("xwininfo", "x11-utils");
    if (options.window_manager == WindowManager::Openbox) needed.emplace_back("openbox", "openbox");
    if (options.compositor == Compositor::Xcompmgr) needed.emplace_back("xcompmgr", "xcompmgr");
    needed.insert(needed.end(), also_needed.begin(), also_needed.end());
    for (const auto& [program, package] : needed)
        if (!program_in_path(program)) return program + " 未安装（Debian 软件包 " + package + "）";
    return std::nullopt;
}

class XvfbSession {
public:
    static constexpr std::chrono::seconds kStartDeadline{20};

    static Result<std::unique_ptr<XvfbSession>> start(const XvfbOptions& options = {}) {
        std::unique_ptr<XvfbSession> session(new XvfbSession());
        // Xvfb writes its display number to the -displayfd descriptor once it accepts clients.
        SpawnOptions spawn;
        spawn.stdout_mode = Pipe::Piped;
        spawn.stderr_mode = Pipe::Null;
        const std::string screen =
            std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
        // -noreset: otherwise the server resets when its last client leaves, dropping RandR
        // monitors, lock states and whatever else a test has just set up.
        auto server = ChildProcess::spawn(
            {"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, spawn);
        if (!server) return make_error("Xvfb: " + server.error());
        session->m_server = std::move(server).value();
        session->m_display_fd = session->m_server.take_stdout();
        auto number = session->read_display_number();
        if (!number) return std::move(number).take_error();
        session->m_display = ":" + *number;
        session->m_display_env.emplace("DISPLAY", session->m_display.c_str());

        if (options.window_manager == WindowManager::Openbox) {
            auto started = session->start_helper({"openbox", "--sm-disable"}, "\"Openbox\"");
            if (!started) return std::move(started).take_error();
        }
        if (options.compositor == Compositor::Xcompmgr) {
            auto started = session->start_helper({"xcompmgr", "-n"}, "\"xcompmgr\"");
            if (!started) return std::move(started).take_error();
        }
        return session;
    }

    ~XvfbSession() {
        // The helpers first: they would complain about a vanished server.
        for (auto it = m_helpers.rbegin(); it != m_helpers.rend(); ++it) stop(*it);
        stop(m_server);
        if (m_display_fd >= 0) ::close(m_display_fd);
    }
    XvfbSession(const XvfbSession&) = delete;
    XvfbSession& operator=(const XvfbSession&) = delete;

    // ":N"; DISPLAY holds it while the session lives.
    const std::string& display() const { return m_display; }
    pid_t server_pid() const { return m_server.pid(); }
    // A helper program's process (by its name, e.g. "xcompmgr"); 0 when it was not started.
    pid_t helper_pid(std::string_view program) const {
        for (size_t i = 0; i < m_helpers.size(); ++i)
            if (m_helper_names[i] == program) return m_helpers[i].pid();
        return 0;
    }

private:
    XvfbSession() = default;

    static bool has_exited(pid_t pid) {
        siginfo_t info{};
        // WNOWAIT leaves the child for ChildProcess::wait to reap.
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
    }

    static void stop(ChildProcess& child) {
        if (child.pid() <= 0) return;
        // SIGTERM lets Xvfb remove its lock file and socket; SIGKILL only for a child that hangs.
        ::kill(child.pid(), SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!has_exited(child.pid()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        child.kill_now();
        child.wait();
    }

    Result<std::string> read_display_number() {
        const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
        std::string text;
        while (text.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return make_error("Xvfb 未在限定时间内启动");
            pollfd fd{m_display_fd, POLLIN, 0};
            const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) continue;
            char buffer[32];
            const ssize_t n = ::read(m_display_fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return make_error("Xvfb 启动失败");
            text.append(buffer, static_cast<size_t>(n));
        }
        text.resize(text.find('\n'));
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
            return make_error("Xvfb 给出的显示编号无效: " + text);
        return text;
    }

    // Starts a program on the display and waits until a top-level window whose name contains
    // `ready_marker` (as xwininfo quotes it) exists.
    Status start_helper(const std::vector<std::string>& argv, std::string_view ready_marker) {
        SpawnOptions spawn;
        spawn.stderr_mode = Pipe::Null;
        auto child = ChildProcess::spawn(argv, spawn);
        if (!child) return make_error(argv[0] + ": " + child.error());
        m_helpers.push_back(std::move(child).value());
        m_helper_names.push_back(argv[0]);
        const pid_t pid = m_helpers.back().pid();
        const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
        while (std::chrono::steady_clock::now() < deadline) {
            if (has_exited(pid)) return make_error(argv[0] + " 启动后退出");
            auto tree = run_to_completion({"xwininfo", "-root", "-children"});
            if (tree && tree->stdout_text.find(ready_marker) != std::string::npos) return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return make_error(argv[0] + " 未在限定时间内就绪");
    }

    ChildProcess m_server;
    int m_display_fd = -1;
    std::string m_display;
    std::optional<ScopedEnv> m_display_env;
    std::vector<ChildProcess> m_helpers;
    std::vector<std::string> m_helper_names;  // each helper's program, in the same order
};

// Polls `done` until it holds or `deadline` passes; for waiting on another thread or process
// without assuming how fast it is.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs xdotool with `args` on $DISPLAY (XTEST input as a user would give it); its error output
// when it fails.
inline Status xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto run = run_to_completion(args);
    if (!run) return make_error("xdotool: " + run.error());
    if (run->exit_code != 0) return make_error("xdotool: " + run->stderr_text);
    return {};
}

// A test fixture with a fresh session per test. The session ends in the fixture's destructor,
// after the members of derived fixtures (which may hold X connections) are gone.
class XvfbTest : public ::testing::Test {
protected:
    virtual XvfbOptions xvfb_options() const { return {}; }
    // Further programs the tests run, as {program, Debian package}.
    virtual std::vector<std::pair<std::string, std::string>> programs_needed() const { return {}; }

    void SetUp() override {
        const XvfbOptions options = xvfb_options();
        if (auto missing = missing_x_programs(options, programs_needed())) GTEST_SKIP() << *missing;
        auto session = XvfbSession::start(options);
        ASSERT_TRUE(session.ok()) << session.error();
        m_session = std::move(session).value();
    }

    const std::string& display() const { return m_session->display(); }
    pid_t helper_pid(std::string_view program) const { return m_session->helper_pid(program); }

private:
    std::unique_ptr<XvfbSession> m_session;
};

}  // namespace vornel::test
