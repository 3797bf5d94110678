#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/child_process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

// A private PulseAudio daemon for tests, with a null sink as the default output device. While it
// lives, the environment points every client (libpulse, pactl, paplay) at it and nowhere else:
// its home, runtime and state folders are in a temporary folder, and D-Bus is off so that no
// stray bus daemon outlives the test.
//
//   class MyTest : public vornel::test::PulseTest {};
//   TEST_F(MyTest, Works) { pulse().play(wav); /* PULSE_SERVER names the daemon */ }
//
// A test is skipped with the reason when the programs are missing; one whose daemon does not
// come up fails.
namespace vornel::test {

inline std::optional<std::string> missing_pulse_programs() {
    const std::pair<const char*, const char*> needed[] = {
        {"pulseaudio", "pulseaudio"}, {"pactl", "pulseaudio-utils"}, {"paplay", "pulseaudio-utils"}};
    for (const auto& [program, package] : needed)
        if (!program_in_path(program)) return std::string(program) + " 未安装（Debian 软件包 " + package + "）";
    return std::nullopt;
}

class PulseServer {
public:
    static constexpr const char* kSink = "rec_sink";
    static constexpr const char* kSinkDescription = "RecSink";
    static constexpr std::chrono::seconds kStopDeadline{10};

    static Result<std::unique_ptr<PulseServer>> start() {
        std::unique_ptr<PulseServer> server(new PulseServer());
        const auto& dir = server->m_dir.path();
        const auto runtime = dir / "pa-run";
        std::filesystem::create_directories(runtime);
        const auto socket = runtime / "native";
        server->m_env.emplace_back("HOME", dir.c_str());
        server->m_env.emplace_back("PULSE_RUNTIME_PATH", runtime.c_str());
        server->m_env.emplace_back("PULSE_STATE_PATH", (dir / "pa-state").c_str());
        server->m_env.emplace_back("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        server->m_env.emplace_back("PULSE_SERVER", ("unix:" + socket.string()).c_str());

        // -D returns once the daemon accepts clients.
        SpawnOptions spawn;
        spawn.stderr_mode = Pipe::Null;
        auto daemon = ChildProcess::spawn(
            {"pulseaudio", "-D", "-n", "--exit-idle-time=-1", "--use-pid-file=yes",
             "--log-target=file:" + (dir / "pa.log").string(),
             "--load=module-null-sink sink_name=" + std::string(kSink) +
                 " rate=48000 channels=2 sink_properties=device.description=" + kSinkDescription,
             "--load=module-native-protocol-unix socket=" + socket.string() + " auth-anonymous=1"},
            spawn);
        if (!daemon) return make_error("pulseaudio: " + daemon.error());
        if (const int code = daemon->wait(); code != 0)
            return make_error("pulseaudio 启动失败（退出码 " + std::to_string(code) + "）: " + read_file(dir / "pa.log"));
        const std::string pid_text = read_file(runtime / "pid");
        server->m_pid = static_cast<pid_t>(std::atoi(pid_text.c_str()));
        if (server->m_pid <= 0) return make_error("pulseaudio 没有写出进程号");
        return server;
    }

    ~PulseServer() {
        if (m_pid <= 0) return;
        (void)run_to_completion({"pactl", "exit"});
        if (!wait_until([this] { return !alive(); }, kStopDeadline)) ::kill(m_pid, SIGKILL);
    }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    const std::filesystem::path& folder() const { return m_dir.path(); }

    // Runs pactl against the daemon; its standard output.
    Result<std::string> pactl(std::vector<std::string> args) const {
        args.insert(args.begin(), "pactl");
        auto run = run_to_completion(args);
        if (!run) return make_error("pactl: " + run.error());
        if (run->exit_code != 0) return make_error("pactl: " + run->stderr_text);
        return run->stdout_text;
    }

    // A microphone to record from: a null sink `sink` (sample_spec as module-null-sink takes it, e.g.
    // "format=float32le rate=44100 channels=1") and a source `source` carrying what it plays.
    Status add_fake_microphone(const std::string& sink, const std::string& source, const std::string& description,
                               const std::string& sample_spec = "") const {
        std::vector<std::string> args = {"load-module", "module-null-sink", "sink_name=" + sink};
        if (!sample_spec.empty()) args.push_back(sample_spec);
        if (auto loaded = pactl(args); !loaded) return std::move(loaded).take_error();
        auto remapped = pactl({"load-module", "module-remap-source", "master=" + sink + ".monitor",
                               "source_name=" + source, "source_properties=device.description=" + description});
        if (!remapped) return std::move(remapped).take_error();
        return {};
    }

    // Plays a sound file into `sink` and returns once it has been played.
    Status play(const std::filesystem::path& file, const std::string& sink = kSink) const {
        auto run = run_to_completion({"paplay", "-d", sink, file.string()});
        if (!run) return make_error("paplay: " + run.error());
        if (run->exit_code != 0) return make_error("paplay: " + run->stderr_text);
        return {};
    }

private:
    PulseServer() = default;

    // The daemon is not our child: whoever adopted it reaps it, possibly late, so a zombie
    // counts as gone.
    bool alive() const {
        if (::kill(m_pid, 0) != 0 && errno == ESRCH) return false;
        const std::string stat = read_file("/proc/" + std::to_string(m_pid) + "/stat");
        const size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    }

    TempDir m_dir;
    std::deque<ScopedEnv> m_env;  // a deque never moves what it holds
    pid_t m_pid = -1;
};

// A test fixture with a fresh daemon per test.
class PulseTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto missing = missing_pulse_programs()) GTEST_SKIP() << *missing;
        auto server = PulseServer::start();
        ASSERT_TRUE(server.ok()) << server.error();
        m_server = std::move(server).value();
    }

    const PulseServer& pulse() const { return *m_server; }

private:
    std::unique_ptr<PulseServer> m_server;
};

}  // namespace vornel::test
