#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include "base/result.h"

namespace vornel {

// Error output collected from a child, trimmed to its most recent part.
// Thread-safe: the collector thread appends while the owner may read.
class StderrBuffer {
public:
    static constexpr size_t kTrimAbove = 65536;
    static constexpr size_t kKeep = 32768;

    void append(std::string_view chunk);
    std::string text() const;

private:
    mutable std::mutex m_mutex;
    std::string m_text;
};

// Reads `fd` in chunks of at most 4096 bytes until end or error, then closes it. Invalid UTF-8
// becomes U+FFFD. Runs on the caller's thread (give it a thread of its own).
void collect_stderr(int fd, const std::shared_ptr<StderrBuffer>& buffer);
// The same loop, throwing the text away: for children whose errors are not reported.
void drain_stderr(int fd);

// A child that died must give the writing thread EPIPE, not the process a SIGPIPE. A signal
// raised while blocked stays pending on the thread and is discarded when it ends.
void block_sigpipe_on_this_thread();

enum class Pipe { None, Null, Piped };

struct SpawnOptions {
    Pipe stdin_mode = Pipe::Null;
    Pipe stdout_mode = Pipe::Null;
    Pipe stderr_mode = Pipe::Piped;
    std::filesystem::path working_dir;  // empty: inherit
    // Open descriptors the child gets as 3, 4, … in this order, so that it writes to or reads
    // from the very file they name (e.g. as "/dev/fd/3") rather than whatever a path names later.
    std::vector<int> inherited_fds;
};

// A running child. Pipe ends not taken by the caller are closed when the object dies; the
// child is waited for (not killed) by wait(). Not thread-safe; one owner.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Starts argv[0] (a path, or a name looked up in PATH). The error is the system's text.
    static Result<ChildProcess> spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

    pid_t pid() const { return m_pid; }
    // Ownership of the pipe ends passes to the caller (-1 when there is none).
    int take_stdin() { return take(m_stdin); }
    int take_stdout() { return take(m_stdout); }
    int take_stderr() { return take(m_stderr); }
    void close_stdin();

    // Blocks until the child ends. Exit code, or -1 when a signal ended it.
    int wait();
    void kill_now();

private:
    static int take(int& fd) { int out = fd; fd = -1; return out; }
    void release();

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_stderr = -1;
};

struct RunOutput {
    int exit_code = 0;  // -1 when a signal ended the child
    std::string stdout_text;
    std::string stderr_text;
};

// One-shot run to completion with both outputs captured. Fails only when the child cannot start.
Result<RunOutput> run_to_completion(const std::vector<std::string>& argv, const std::string& stdin_data = {},
                                    const std::vector<int>& inherited_fds = {});

struct LimitedRunOutput {
    int exit_code = 0;  // -1 when a signal ended the child
    bool timed_out = false;
    bool stopped = false;  // `stop` was set
    // The most recent error output, bounded as StderrBuffer keeps it.
    std::string stderr_text;
};

// One-shot run with standard output discarded and error output collected into a StderrBuffer,
// so that a child printing without end costs no more than 64 KiB. When `time_limit` passes, the
// child's whole process group is killed (a script's own children with it), and so it is when
// `stop` is set (polled every 50 ms). Fails only when the child cannot start.
Result<LimitedRunOutput> run_with_time_limit(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit,
                                             const std::atomic<bool>* stop = nullptr);

}  // namespace vornel
