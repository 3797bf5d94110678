/*
 * Starts child programs with posix_spawnp, connects their standard streams, and collects their
 * exit code and error output. ChildProcess owns a pid and the parent's pipe ends, and its
 * destructor closes the pipes and then reaps the child. The two run helpers at the end build on
 * spawn: one feeds input and gathers both outputs until they close, the other gathers only error
 * output under a deadline or stop flag. Error bytes are turned into valid UTF-8 on the way, and
 * StderrBuffer locks its text so that one thread can fill it while another reads it.
 */
#include "base/child_process.h"

#include "base/file_io.h"
#include "base/text.h"

#include <cerrno>
#include <optional>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vornel {

namespace {

// Resetting to -1 makes a second call harmless, which the cleanup paths below rely on.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Chunks of error output into a buffer as text; a character split between two chunks is kept
// back until its end arrives.
class StderrDecoder {
public:
    // A null buffer discards the bytes; the caller still reads them, so the child does not block
    // on a full pipe.
    explicit StderrDecoder(StderrBuffer* buffer) : m_buffer(buffer) {}
    void add(const char* bytes, size_t n) {
        if (!m_buffer) return;
        m_pending.append(bytes, n);
        // If "é" (C3 A9) is split between reads, the first call holds C3 back and the second
        // appends both bytes as one character.
        const size_t keep = incomplete_utf8_tail(m_pending);
        m_buffer->append(sanitize_utf8(std::string_view(m_pending).substr(0, m_pending.size() - keep)));
        m_pending.erase(0, m_pending.size() - keep);
    }
    // At the end of the stream a held-back tail can no longer be completed, so it goes through
    // sanitize_utf8 as it is.
    void finish() {
        if (m_buffer && !m_pending.empty()) m_buffer->append(sanitize_utf8(m_pending));
        m_pending.clear();
    }

private:
    StderrBuffer* m_buffer;
    std::string m_pending;
};

// Takes over `fd` and closes it. Returns at end of file, which comes only once every process
// holding the write end has closed it, so possibly after the child itself has exited.
void read_chunks(int fd, const std::shared_ptr<StderrBuffer>& buffer) {
    StderrDecoder decoder(buffer.get());
    char chunk[4096];
    while (true) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        decoder.add(chunk, static_cast<size_t>(n));
    }
    decoder.finish();
    ::close(fd);
}

// WNOWAIT leaves the child unreaped, so its pid cannot be reused and wait() can still fetch the
// exit code. With WNOHANG a running child also returns 0, but then si_pid stays 0, hence the
// second test.
bool has_exited(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

}  // namespace

void StderrBuffer::append(std::string_view chunk) {
    std::lock_guard lock(m_mutex);
    // Trimming comes before the append, so the text can exceed kTrimAbove by the chunk that was
    // added last.
    if (m_text.size() > kTrimAbove) {
        size_t cut = m_text.size() - kKeep;
        // Never split a character: move the cut onto the next lead byte.
        while (cut < m_text.size() && (static_cast<unsigned char>(m_text[cut]) & 0xC0) == 0x80) ++cut;
        m_text.erase(0, cut);
    }
    m_text.append(chunk);
}

std::string StderrBuffer::text() const {
    std::lock_guard lock(m_mutex);
    return m_text;
}

// With the signal blocked, a write to a pipe nobody reads fails with EPIPE instead of ending the
// process. The mask belongs to the calling thread and is inherited by threads it starts later.
void block_sigpipe_on_this_thread() {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
}

void collect_stderr(int fd, const std::shared_ptr<StderrBuffer>& buffer) { read_chunks(fd, buffer); }

void drain_stderr(int fd) { read_chunks(fd, nullptr); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_stdin(std::exchange(other.m_stdin, -1)),
      m_stdout(std::exchange(other.m_stdout, -1)),
      m_stderr(std::exchange(other.m_stderr, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far is waited for before the new one is taken over, so an assignment
        // can block.
        release();
        m_pid = std::exchange(other.m_pid, -1);
        m_stdin = std::exchange(other.m_stdin, -1);
        m_stdout = std::exchange(other.m_stdout, -1);
        m_stderr = std::exchange(other.m_stderr, -1);
    }
    return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
    // The pipes close before the wait: a child reading its input sees end of file, and one stuck
    // writing to a full pipe gets an error. Otherwise both sides could wait for each other. The
    // child is not killed here, so this lasts as long as it runs.
    close_fd(m_stdin);
    close_fd(m_stdout);
    close_fd(m_stderr);
    // A child nobody waited for would stay a zombie: reap it.
    if (m_pid > 0) wait();
}

Result<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty()) return make_error("empty command line");
    int fds[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    const Pipe modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
    const auto close_all = [&] {
        for (auto& pair : fds) { close_fd(pair[0]); close_fd(pair[1]); }
    };
    for (int i = 0; i < 3; ++i) {
        if (modes[i] == Pipe::Piped && ::pipe2(fds[i], O_CLOEXEC) != 0) {
            // Saved first, because the closes may overwrite errno.
            const int err = errno;
            close_all();
            return make_error(errno_text(err));
        }
    }

    // Copies above every target number first, so that no dup2 below overwrites a descriptor a
    // later one still reads from.
    const int first_inherited = 3;
    const int above_targets = first_inherited + static_cast<int>(options.inherited_fds.size());
    std::vector<UniqueFd> inherited;
    for (const int fd : options.inherited_fds) {
        inherited.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, above_targets));
        if (!inherited.back()) {
            const int err = errno;
            close_all();
            return make_error(errno_text(err));
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (size_t i = 0; i < inherited.size(); ++i)
        posix_spawn_file_actions_adddup2(&actions, inherited[i].get(), first_inherited + static_cast<int>(i));
    // A mode that is neither Piped nor Null adds no action, so the child keeps the parent's own
    // stream.
    for (int i = 0; i < 3; ++i) {
        if (modes[i] == Pipe::Piped) {
            // The child reads from stdin's read end and writes into the others' write ends.
            posix_spawn_file_actions_adddup2(&actions, i == 0 ? fds[i][0] : fds[i][1], i);
        } else if (modes[i] == Pipe::Null) {
            posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }
    if (!options.working_dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The parent ignores SIGPIPE; the child gets the default dispositions back.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask survives exec, so without this a child started from a thread that blocks
    // SIGPIPE would block it too.
    posix_spawnattr_setsigmask(&attr, &none);
    // A group of its own: Ctrl+C in a terminal signals the terminal's whole foreground group,
    // and an encoder killed with it would cut the recording that the program is about to finish.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    // The pointers refer to the strings in `argv`, which outlive the call; the list must end with
    // a null pointer.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    // The error number is the return value; errno is not used.
    const int err = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        close_all();
        return make_error(errno_text(err));
    }

    ChildProcess child;
    child.m_pid = pid;
    // The parent's ends move into `child` and leave -1 behind, so close_all then closes just the
    // child's ends. If those stayed open here, reading the outputs would never reach end of file.
    child.m_stdin = std::exchange(fds[0][1], -1);
    child.m_stdout = std::exchange(fds[1][0], -1);
    child.m_stderr = std::exchange(fds[2][0], -1);
    close_all();
    return child;
}

void ChildProcess::close_stdin() { close_fd(m_stdin); }

// Gives -1 for a child ended by a signal, for a failed wait and for a second call, since the pid
// is forgotten after the first.
int ChildProcess::wait() {
    if (m_pid <= 0) return -1;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    m_pid = -1;
    if (r < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Signals the child alone, not its group, and does not reap it: wait() is still needed. Once that
// has run, the pid is -1 and nothing is signalled.
void ChildProcess::kill_now() {
    if (m_pid > 0) ::kill(m_pid, SIGKILL);
}

// Serves all three pipes from one poll loop, because writing all the input first could deadlock
// with a child that is blocked on its own full output. There is no time limit: it lasts until both
// outputs close and the child exits.
Result<RunOutput> run_to_completion(const std::vector<std::string>& argv, const std::string& stdin_data,
                                    const std::vector<int>& inherited_fds) {
    ChildProcess child = TRY(ChildProcess::spawn(
        argv, {stdin_data.empty() ? Pipe::Null : Pipe::Piped, Pipe::Piped, Pipe::Piped, {}, inherited_fds}));

    int in = child.take_stdin();
    int out = child.take_stdout();
    int err = child.take_stderr();
    // A blocking write larger than the pipe's free space would stall the loop even after POLLOUT;
    // non-blocking, it takes what fits and `written` remembers the rest.
    if (in >= 0) ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
    RunOutput result;
    std::string err_bytes;
    size_t written = 0;
    char buf[8192];
    while (out >= 0 || err >= 0 || in >= 0) {
        pollfd fds[3];
        int n = 0;
        if (in >= 0) fds[n++] = {in, POLLOUT, 0};
        if (out >= 0) fds[n++] = {out, POLLIN, 0};
        if (err >= 0) fds[n++] = {err, POLLIN, 0};
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            // Any event counts, not just the one asked for: a hang-up or error shows up in the
            // read or write below, which then closes the descriptor.
            if (!fds[i].revents) continue;
            if (fds[i].fd == in) {
                const ssize_t w = ::write(in, stdin_data.data() + written, stdin_data.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // Closing after the last byte gives the child its end of file. A child that stops
                // reading early is no failure: its input is dropped and its outputs are still
                // collected.
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == stdin_data.size()) close_fd(in);
                continue;
            }
            // A reference, so that close_fd sets the loop's own variable to -1 and the next round
            // no longer polls it.
            int& fd = fds[i].fd == out ? out : err;
            const ssize_t r = ::read(fd, buf, sizeof buf);
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (r <= 0) {
                close_fd(fd);
                continue;
            }
            (fds[i].fd == out ? result.stdout_text : err_bytes).append(buf, static_cast<size_t>(r));
        }
    }
    close_fd(in);
    close_fd(out);
    close_fd(err);
    result.exit_code = child.wait();
    // Converted in one piece at the end, so no character can be split between reads; stdout_text
    // keeps the raw bytes.
    result.stderr_text = sanitize_utf8(err_bytes);
    return result;
}

Result<LimitedRunOutput> run_with_time_limit(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit,
                                             const std::atomic<bool>* stop) {
    using Clock = std::chrono::steady_clock;
    ChildProcess child = TRY(ChildProcess::spawn(argv, {Pipe::Null, Pipe::Null, Pipe::Piped, {}, {}}));
    UniqueFd err(child.take_stderr());
    StderrBuffer buffer;
    StderrDecoder decoder(&buffer);
    LimitedRunOutput result;
    const auto deadline = Clock::now() + time_limit;
    // Once the child has ended or been killed, a process it left behind may still hold the pipe
    // open: reading stops this long after.
    constexpr auto kReadAfterEnd = std::chrono::seconds(1);
    std::optional<Clock::time_point> stop_reading;
    char chunk[4096];
    while (true) {
        const auto now = Clock::now();
        // Runs at most once, since either flag disables it. If the deadline and the stop flag
        // coincide, the run counts as timed out.
        if (!result.timed_out && !result.stopped && (now >= deadline || (stop && stop->load()))) {
            (now >= deadline ? result.timed_out : result.stopped) = true;
            // The child leads a process group of its own (spawn): its children go with it.
            ::kill(-child.pid(), SIGKILL);
        }
        const bool ended = result.timed_out || result.stopped || has_exited(child.pid());
        // Set only once, so a leftover process that keeps writing cannot extend it: with a kill at
        // 10 s, this loop ends at about 11 s.
        if (ended && !stop_reading) stop_reading = now + kReadAfterEnd;
        if (stop_reading && now >= *stop_reading) break;
        if (!err) {
            if (ended) break;
            ::poll(nullptr, 0, 50);  // the child closed its error output but runs on
            continue;
        }
        pollfd fd{err.get(), POLLIN, 0};
        // The 50 ms slice bounds how late a stop request, the deadline or the child's exit is
        // noticed while the pipe is silent.
        const int ready = ::poll(&fd, 1, 50);
        if (ready <= 0) continue;
        const ssize_t n = ::read(err.get(), chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) err.reset();
        else decoder.add(chunk, static_cast<size_t>(n));
    }
    // What the pipe already holds when reading stops is kept, however late this thread ran.
    while (err) {
        pollfd fd{err.get(), POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0) break;
        const ssize_t n = ::read(err.get(), chunk, sizeof chunk);
        if (n <= 0) break;
        decoder.add(chunk, static_cast<size_t>(n));
    }
    decoder.finish();
    const int code = child.wait();
    // After a timeout or stop the code is -1 whatever the child returned; the two flags tell the
    // cases apart.
    result.exit_code = result.timed_out || result.stopped ? -1 : code;
    result.stderr_text = buffer.text();
    return result;
}

}  // namespace vornel
