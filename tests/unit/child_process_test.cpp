#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "base/child_process.h"
#include "base/text.h"
#include "support/temp_dir.h"

namespace vornel {
namespace {

TEST(ChildProcess, RunToCompletionCapturesBothStreamsAndTheStatus) {
    const auto ok = run_to_completion({"sh", "-c", "printf out; printf err >&2; exit 3"});
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->exit_code, 3);
    EXPECT_EQ(ok->stdout_text, "out");
    EXPECT_EQ(ok->stderr_text, "err");

    // The shell kills itself by signal and so has no exit code, which is reported as -1.
    const auto killed = run_to_completion({"sh", "-c", "kill -9 $$"});
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->exit_code, -1);

    // Large input and output at once must not deadlock on full pipes.
    const std::string big(1 << 20, 'x');
    // The first cat writes back while its input is still arriving. A runner that sent the whole 1
    // MiB before reading would block, as would the child, once both pipes were full.
    const auto echoed = run_to_completion({"sh", "-c", "cat; cat /dev/zero | head -c 300000 >&2"}, big);
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->stdout_text, big);
    EXPECT_EQ(echoed->stderr_text.size(), 300000u);
}

TEST(ChildProcess, StartFailuresAreErrors) {
    test::TempDir dir;
    test::write_file(dir / "not-executable", "#!/bin/sh\n");
    ::chmod((dir / "not-executable").c_str(), 0644);
    // One program can't be found and the other lacks execute permission; both must come back as
    // errors, not as exit codes.
    for (const std::string& program : {std::string("vornel-no-such-program"), (dir / "not-executable").string()}) {
        const auto r = run_to_completion({program});
        ASSERT_FALSE(r) << program;
        EXPECT_FALSE(r.error().empty());
    }
}

TEST(StderrCollector, KeepsTheMostRecentOutputWithinItsBound) {
    // 200 KiB of numbered lines, so the tail can be recognised.
    auto spawned = ChildProcess::spawn({"sh", "-c", "i=0; while [ $i -lt 20000 ]; do printf 'line %05d\\n' $i >&2; i=$((i+1)); done"},
                                       {Pipe::Null, Pipe::Null, Pipe::Piped});
    ASSERT_TRUE(spawned) << spawned.error();
    auto buffer = std::make_shared<StderrBuffer>();
    // Has to be reading before wait(): the 20000 lines of 11 bytes make 220000 bytes, more than a
    // pipe normally holds, so the child would never exit.
    std::thread collector(collect_stderr, spawned->take_stderr(), buffer);
    EXPECT_EQ(spawned->wait(), 0);
    collector.join();
    const std::string text = buffer->text();
    EXPECT_GE(text.size(), StderrBuffer::kKeep);
    EXPECT_LE(text.size(), StderrBuffer::kTrimAbove + 4096);
    EXPECT_TRUE(text.ends_with("line 19999\n"));
}

TEST(StderrCollector, NeverSplitsCharactersAndReplacesInvalidBytes) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Each invalid byte is replaced separately, so a character cut after two bytes gives two
    // replacement marks and a surrogate three.
    const Case cases[] = {
        {"plain", "plain"},
        {"错误", "错误"},
        {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
        {"\xe9\x94", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a cut-off character
        {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
    };
    for (const Case& c : cases) EXPECT_EQ(sanitize_utf8(c.in), c.out);

    // Multi-byte characters written across read chunks arrive whole, and trimming keeps whole ones.
    std::string chinese;
    while (chinese.size() < 100000) chinese += "编码器错误";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto buffer = std::make_shared<StderrBuffer>();
    std::thread collector(collect_stderr, fds[0], buffer);
    // Linux writes up to 4096 bytes to a pipe in one piece, so each write is expected to be
    // complete.
    for (size_t i = 0; i < chinese.size(); i += 4095) {
        const size_t n = std::min<size_t>(4095, chinese.size() - i);
        ASSERT_EQ(::write(fds[1], chinese.data() + i, n), static_cast<ssize_t>(n));
    }
    ::close(fds[1]);
    // The collector finishes only when the write end has been closed.
    collector.join();
    const std::string text = buffer->text();
    // A trim in the middle of a character would leave a replacement mark here.
    EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(sanitize_utf8(text), text);
    EXPECT_TRUE(text.ends_with("编码器错误"));
}

}  // namespace
}  // namespace vornel

namespace vornel {
namespace {

namespace fs = std::filesystem;

TEST(TimeLimitedRun, EndsAChildThatRunsPastItsLimit) {
    const auto run = run_with_time_limit({"sleep", "600"}, std::chrono::milliseconds(200));
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run->timed_out);
    EXPECT_FALSE(run->stopped);
    EXPECT_EQ(run->exit_code, -1);
}

TEST(TimeLimitedRun, AStopEndsTheChildAndTheChildrenItStarted) {
    test::TempDir dir;
    const std::string pid_file = (dir / "grandchild.pid").string();
    std::atomic<bool> stop{false};
    // The shell starts a sleep of its own that would hold the error pipe open after the shell died;
    // the stop comes once that one runs, and the limit is far away.
    std::thread stopper([&] {
        while (test::read_file(pid_file).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop = true;
    });
    const auto run = run_with_time_limit(
        {"sh", "-c",
         "echo started >&2; sh -c 'echo $$ > " + pid_file + ".tmp; mv " + pid_file + ".tmp " + pid_file +
             "; exec sleep 600' & sleep 600"},
        std::chrono::minutes(10), &stop);
    stopper.join();
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run->stopped);
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->exit_code, -1);
    EXPECT_EQ(run->stderr_text, "started\n");
    // The grandchild died with its group: gone, or a zombie waiting for init to reap it.
    const std::string pid(trim(test::read_file(pid_file)));
    const std::string stat = test::read_file("/proc/" + pid + "/stat");
    EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
}

TEST(TimeLimitedRun, KeepsOnlyTheRecentErrorOutputOfALoudChild) {
    // 8 MiB of error output, then the line that a message would quote.
    const auto run = run_with_time_limit(
        {"sh", "-c", "head -c 8388608 /dev/zero | tr '\\0' 'x' >&2; printf '\\nlast line\\n' >&2; exit 4"},
        std::chrono::minutes(5));
    ASSERT_TRUE(run) << run.error();
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->exit_code, 4);
    EXPECT_LE(run->stderr_text.size(), StderrBuffer::kTrimAbove + 4096);
    EXPECT_TRUE(run->stderr_text.ends_with("\nlast line\n"));
}

TEST(TimeLimitedRun, ReturnsOnceTheChildEndsThoughItClosedItsErrorOutputEarly) {
    const auto run = run_with_time_limit({"sh", "-c", "exec 2>&-; sleep 0.2; exit 7"}, std::chrono::minutes(5));
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->exit_code, 7);
    EXPECT_FALSE(run_with_time_limit({"vornel-no-such-program"}, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace vornel
