/*
 * Runs the media door against real sockets and checks what a client sees: answers, refusals, time
 * limits, floods and shortages. A RunningDoor serves from the test process, while a DoorProcess
 * forks a child where memory and descriptors can be measured or exhausted apart from the test's
 * own. Both find their files through XDG_DATA_HOME, so a Projects must exist before the door
 * starts and outlive it. The base URL from start() is parsed into a DoorAddress, which builds the
 * request text that a Client sends. A port of 0 means the door did not start, and each test checks
 * for it first.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "base/file_io.h"
#include "base/http_request.h"
#include "base/log.h"
#include "base/paths.h"
#include "core/projects/media_protocol.h"
#include "shell/media_door.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace vornel::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Client;
using test::Response;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// Larger than kMediaWholeFileCap, so a plain GET of this file cannot be met from one capped read.
constexpr uint64_t kBigSize = 40'000'000;
// 10,240 KiB is 10 MiB: less than the 16 MiB whole-file cap and far less than the 400 MB posted
// below, so holding either in memory would exceed it.
constexpr long kRssGrowthLimitKib = 10 * 1024;

// A projects folder under a private data folder, where the door finds it through projects_root().
// big.mp4 is sparse, with marks where the whole-file cap cuts.
class Projects {
public:
    Projects() {
        root = projects_root();
        // Since 31 is odd, the 1000 bytes run through all 256 values before repeating (7, 38, 69,
        // ...). A range answered from a slightly wrong offset therefore has different bytes, and
        // NUL, CR and LF occur in the body too.
        for (int i = 0; i < 1000; ++i) data += static_cast<char>((i * 31 + 7) % 256);
        write_file(root / "p1" / "data.bin", data);
        write_file(root / "p1" / "big.mp4", "");
        // Extending an empty file leaves a hole that reads as zeros, so the 40 MB need almost no
        // disk space or writing time.
        fs::resize_file(root / "p1" / "big.mp4", kBigSize);
        // Opening with both in and out keeps the contents; out alone would truncate the file back
        // to nothing. This mode also needs the file to exist already, which the empty write above
        // ensures.
        std::fstream out(root / "p1" / "big.mp4", std::ios::binary | std::ios::in | std::ios::out);
        // The second mark fills the last four bytes before the cap and the third the last four of
        // the file, so a body cut or joined wrongly at either place shows.
        for (const uint64_t offset : {uint64_t{0}, kMediaWholeFileCap - 4, kBigSize - 4}) {
            out.seekp(static_cast<std::streamoff>(offset));
            out.write("MARK", 4);
        }
    }

    TempDir dir;
    // Members are initialised in declaration order, so this must stay below dir, whose path it
    // uses. Both are ready before the constructor body runs, which is why projects_root() there
    // already resolves inside the temporary folder.
    ScopedEnv data_home{"XDG_DATA_HOME", dir.path().c_str()};
    fs::path root;
    std::string data;  // contents of p1/data.bin
};

// The door logs each refusal; these tests make thousands.
class QuietLog {
public:
    QuietLog() { log::configure(log::Filter{log::Level::Off, {}}, false); }
    // Sets the default filter rather than the one in force before, so an inner QuietLog would end
    // the quiet of an outer one.
    ~QuietLog() { log::configure(log::Filter{}, true); }
};

// Where a door listens and the secret that its paths begin with. A default-constructed one, with
// port 0, stands for a door that failed to start.
struct DoorAddress {
    int port = 0;
    std::string secret;
    std::string host;  // "127.0.0.1:PORT"

    std::string path(std::string_view file) const { return "/" + secret + "/p1/" + std::string(file); }
    // Each line in extra must bring its own CRLF, because the final CRLF here is the blank line
    // that ends the head. With extra empty, the text ends in "Host: ...\r\n\r\n"; a body, if
    // wanted, is appended by the caller.
    std::string request(std::string_view method, std::string_view target, std::string_view extra = "") const {
        return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: " + host + "\r\n" +
               std::string(extra) + "\r\n";
    }
};

DoorAddress address_of(const std::string& base_url) {
    // Group 1 is host and port together, group 2 the port alone and group 3 the 32 hex digits of
    // the secret. The pattern is anchored at both ends, so a URL of any other shape yields the
    // empty address with port 0.
    const auto groups = test::url_groups(base_url, R"(^http://(127\.0\.0\.1:(\d+))/([0-9a-f]{32})/$)");
    if (groups.empty()) return {};
    return DoorAddress{std::stoi(groups[2]), groups[3], groups[1]};
}


// What the door must send: the media handler's answer, with a length on every answer.
HttpFields expected_fields(const MediaResponse& answer) {
    HttpFields fields = answer.headers;
    // Added at the end, where the door is expected to put it too: the lists are compared whole, so
    // order counts as well as content.
    if (!answer.header("Content-Length")) fields.emplace_back("Content-Length", "0");
    return fields;
}

// Reads the resident size from /proc. For "VmRSS:     5120 kB", dropping the six characters of the
// label leaves text from which stol skips the blanks, takes 5120 and stops at the unit. Returns -1
// when there is no such line, as for a process that is gone.
long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Also true when the other end has hung up, since poll reports that unasked; the read that follows
// then returns 0 instead of blocking. A timeout or a poll error gives false.
bool wait_readable(int fd, std::chrono::milliseconds timeout) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(timeout.count())) == 1;
}

// A door in a child process of its own, so that its memory and descriptors are its alone. The
// child answers one-letter commands: 'f' fills every free descriptor, 'r' releases them.
class DoorProcess {
public:
    // Forks the child and waits for the one line it writes, its base URL. Any failure on the way
    // leaves address at port 0. The child inherits the environment and log settings of this
    // moment, so Projects and QuietLog must be created first. A max_files of 0 keeps the inherited
    // descriptor limit.
    explicit DoorProcess(rlim_t max_files = 0) {
        int commands[2];
        int replies[2];
        if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(replies, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid < 0) return;
        // The child must close its copy of the command pipe's write end, or its read would never
        // see the end when the parent closes. It leaves through _exit so that it neither returns
        // into the test nor runs the parent's exit handlers.
        if (m_pid == 0) {
            ::close(commands[1]);
            ::close(replies[0]);
            ::_exit(run_child(commands[0], replies[1], max_files));
        }
        ::close(commands[0]);
        ::close(replies[1]);
        m_commands = UniqueFd(commands[1]);
        m_replies = UniqueFd(replies[0]);
        // Reading one byte at a time stops exactly at the newline, leaving later command echoes in
        // the pipe. If the child exits without a URL, read returns 0, the line stays empty and
        // address_of gives port 0.
        std::string line;
        char c;
        while (wait_readable(m_replies.get(), 5s) && ::read(m_replies.get(), &c, 1) == 1 && c != '\n') line += c;
        address = address_of(line);
    }

    ~DoorProcess() {
        if (m_pid <= 0) return;
        m_commands.reset();  // the child stops its door and exits when it reads the end
        // waitpid returns 0 while the child still runs, so this allows 100 × 50 ms = 5 s for an
        // orderly exit. Only a child that outlasts it is killed and then reaped.
        for (int i = 0; i < 100 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
        if (::kill(m_pid, SIGKILL) == 0) ::waitpid(m_pid, nullptr, 0);
    }

    // The child echoes the letter after doing the work, so true means that the descriptors are
    // already filled or released, not merely that the request was sent.
    bool command(char c) {
        char echo = 0;
        return ::write(m_commands.get(), &c, 1) == 1 && wait_readable(m_replies.get(), 5s) &&
               ::read(m_replies.get(), &echo, 1) == 1 && echo == c;
    }

    long rss_kib() const { return shell::rss_kib(m_pid); }

    DoorAddress address;

private:
    // The child's whole life: lower the limit, start the door, report its URL, then serve commands
    // until the pipe ends. The door is created here, after the fork, because a fork carries over
    // only the calling thread. The return value becomes the exit status.
    static int run_child(int commands, int replies, rlim_t max_files) {
        if (max_files > 0) {
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            // Only the soft limit changes, and before the door starts, so it applies to every
            // descriptor the door opens.
            limit.rlim_cur = max_files;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        std::vector<int> fillers;
        MediaDoor door;
        const auto base_url = door.start();
        if (!base_url || write_all(replies, *base_url + "\n") != 0) return 1;
        char c;
        while (::read(commands, &c, 1) == 1) {
            // dup takes the lowest free number until it fails with -1, so with a limit of 128 no
            // number below 128 stays free. The door then has none left for a new connection.
            if (c == 'f')
                for (int fd; (fd = ::dup(commands)) >= 0;) fillers.push_back(fd);
            if (c == 'r') {
                for (int fd : fillers) ::close(fd);
                fillers.clear();
            }
            if (::write(replies, &c, 1) != 1) return 1;
        }
        return 0;
    }

    pid_t m_pid = -1;
    UniqueFd m_commands;
    UniqueFd m_replies;
};

// A door in this process over a fresh projects folder.
struct RunningDoor {
    explicit RunningDoor(MediaDoorLimits limits = {}) : door(limits) {
        const auto base_url = door.start();
        // A constructor cannot use ASSERT, which returns a value-less return from the function, so
        // a failed start is only recorded here; the tests stop on the port that stays 0.
        EXPECT_TRUE(base_url) << (base_url ? "" : base_url.error());
        if (base_url) address = address_of(*base_url);
    }

    // Must stay above door: the folder and environment are then set up before the door is built,
    // and the door is destroyed before they go.
    Projects projects;
    MediaDoor door;
    DoorAddress address;
};

// ---- answers -------------------------------------------------------------------------------

TEST(MediaDoor, AnswersLikeTheMediaHandlerOnOneKeptAliveConnection) {
    QuietLog quiet;
    RunningDoor running;
    const Projects& projects = running.projects;
    const DoorAddress& address = running.address;
    ASSERT_NE(address.port, 0);

    struct Case {
        const char* method;
        const char* file;
        std::optional<std::string> range;
        int status;
    };
    // With 1000 bytes in data.bin, 100-199 gives 100 bytes, -10 the last ten, and 5000- starts
    // past the end, hence 416. The two-part range is answered with 200, not 206. In big.mp4,
    // 33554430- leaves 6,445,570 bytes.
    const Case cases[] = {
        {"GET", "data.bin", std::nullopt, 200},
        {"GET", "data.bin", "bytes=100-199", 206},
        {"HEAD", "data.bin", std::nullopt, 200},
        {"GET", "data.bin", "bytes=0-1,5-6", 200},
        {"HEAD", "big.mp4", "bytes=0-", 206},
        {"GET", "big.mp4", "bytes=33554430-", 206},
        {"GET", "data.bin", "bytes=5000-", 416},
        {"GET", "nope.bin", std::nullopt, 404},
        {"GET", ".hidden", std::nullopt, 400},
        {"GET", "data.bin", "bytes=-10", 206},
    };
    Client client(address.port);
    ASSERT_TRUE(client.connected());
    for (const Case& c : cases) {
        const std::string label = std::string(c.method) + " " + c.file + " " + c.range.value_or("");
        const MediaResponse expected =
            handle_media_request(projects.root, MediaRequest{"/p1/" + std::string(c.file), c.range});
        // The table pins the handler's own status first; otherwise a door and a handler that were
        // wrong in the same way would still agree.
        ASSERT_EQ(expected.status, c.status) << label;
        const std::string range_field = c.range ? "Range: " + *c.range + "\r\n" : "";
        ASSERT_TRUE(client.send(address.request(c.method, address.path(c.file), range_field))) << label;
        const bool head_only = std::string_view(c.method) == "HEAD";
        // The client must be told about HEAD: the answer carries the length of a body that never
        // follows, and waiting for it would stall the connection.
        const auto response = client.receive(head_only);
        ASSERT_TRUE(response) << label;
        EXPECT_EQ(response->status, c.status) << label;
        EXPECT_EQ(response->fields, expected_fields(expected)) << label;
        EXPECT_EQ(response->body.size(), head_only ? 0 : expected.body.size()) << label;
        EXPECT_TRUE(response->body == (head_only ? "" : expected.body)) << label;
    }

    // Requests sent together are answered in order.
    ASSERT_TRUE(client.send(address.request("GET", address.path("data.bin"), "Range: bytes=0-0\r\n") +
                            address.request("HEAD", address.path("data.bin")) +
                            address.request("GET", address.path("data.bin") + "?t=1", "Range: bytes=999-\r\n")));
    const auto first = client.receive();
    // Receives must follow the order of the requests, with the HEAD flag on the second, or the
    // third answer would be read as its body.
    const auto second = client.receive(true);
    const auto third = client.receive();
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->body, projects.data.substr(0, 1));
    EXPECT_EQ(second->status, 200);
    // Byte 999 is the last of 1000, so one byte is due; the "?t=1" in the target must not become
    // part of the file name.
    EXPECT_EQ(third->body, projects.data.substr(999));

    // "Connection: close" is honoured once the answer is out.
    ASSERT_TRUE(client.send(address.request("GET", address.path("data.bin"), "Connection: close\r\n")));
    const auto last = client.receive();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->body, projects.data);
    EXPECT_NE(last->field("Connection"), nullptr);
    EXPECT_TRUE(client.closed_within(5s));
}

TEST(MediaDoor, SendsAWholeFilePastTheInMemoryCapWhole) {
    QuietLog quiet;
    RunningDoor running;
    const DoorAddress& address = running.address;
    ASSERT_NE(address.port, 0);
    // About 17 MB of pointer samples, as an hour of motion gives.
    std::string cursor = R"({"captureRect":{"x":0,"y":0,"width":1920,"height":1080},"samples":[)";
    // Stops at the first sample that takes the text past 16,777,216 + 500,000 bytes, so the file
    // is surely over the cap whatever the length of each sample.
    for (int i = 0; cursor.size() <= kMediaWholeFileCap + 500'000; ++i)
        cursor += (i ? "," : "") + std::string(R"({"t":)") + std::to_string(i / 60.0) + R"(,"x":0.25,"y":0.75,"kind":"move"})";
    cursor += "]}";
    write_file(running.projects.root / "p1" / "cursor.json", cursor);

    Client client(address.port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(address.request("GET", address.path("cursor.json"))));
    const auto json = client.receive(false, 30s);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->status, 200);
    EXPECT_EQ(json->field("Content-Length") ? *json->field("Content-Length") : "", std::to_string(cursor.size()));
    EXPECT_TRUE(json->body == cursor) << json->body.size() << " of " << cursor.size() << " bytes";

    // The 40 MB file on the same connection, to its last byte.
    ASSERT_TRUE(client.send(address.request("GET", address.path("big.mp4"))));
    const auto big = client.receive(false, 30s);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 200);
    ASSERT_EQ(big->body.size(), kBigSize);
    // The bytes just before the cap and the last four of the file must both be in place, which the
    // size alone would not show.
    EXPECT_EQ(big->body.substr(kMediaWholeFileCap - 4, 4), "MARK");
    EXPECT_EQ(big->body.substr(kBigSize - 4), "MARK");
}

TEST(MediaDoor, RefusesStrangersBodiesAndBadHeadsThenCloses) {
    RunningDoor running;
    const DoorAddress& a = running.address;
    ASSERT_NE(a.port, 0);

    struct Case {
        std::string bytes;
        int status;
    };
    // A wrong or absent secret and a wrong or absent Host all get the same 404. A GET that
    // announces a body gets 413, by length or chunked. The last head exceeds
    // kMediaDoorMaxHeadBytes through its one long field.
    const Case cases[] = {
        {a.request("GET", "/" + std::string(32, '0') + "/p1/data.bin"), 404},
        {a.request("GET", "/p1/data.bin"), 404},
        {"GET " + a.path("data.bin") + " HTTP/1.1\r\nHost: localhost:" + std::to_string(a.port) + "\r\n\r\n", 404},
        {"GET " + a.path("data.bin") + " HTTP/1.1\r\n\r\n", 404},
        {a.request("POST", a.path("data.bin"), "Content-Length: 5\r\n") + "hello", 405},
        {a.request("GET", a.path("data.bin"), "Content-Length: 10\r\n") + "0123456789", 413},
        {a.request("GET", a.path("data.bin"), "Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n", 413},
        {"NOT HTTP\r\n\r\n", 400},
        {"GET " + a.path("data.bin") + " HTTP/2.0\r\n\r\n", 505},
        {a.request("GET", a.path("data.bin"), "X-Long: " + std::string(kMediaDoorMaxHeadBytes, 'a') + "\r\n"), 431},
    };
    log::configure(log::Filter{}, false, log::Stream::Stderr);
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        // Each case needs a connection of its own, because the door closes after a refusal.
        Client client(a.port);
        ASSERT_TRUE(client.connected());
        // The result is left unchecked, since the door may answer and close before it has taken
        // all the bytes.
        client.send(c.bytes);
        const auto response = client.receive();
        ASSERT_TRUE(response) << c.bytes.substr(0, 80);
        EXPECT_EQ(response->status, c.status) << c.bytes.substr(0, 80);
        EXPECT_TRUE(response->body.empty());
        EXPECT_EQ(response->field("Connection") ? *response->field("Connection") : "", "close");
        if (c.status == 405) {
            EXPECT_EQ(response->field("Allow") ? *response->field("Allow") : "", "GET, HEAD");
        }
        EXPECT_TRUE(client.closed_within(5s)) << c.bytes.substr(0, 80);
    }
    // One admitted request after the refusals, so that the log also holds a status=200 line whose
    // path is shown without the secret.
    Client admitted(a.port);
    admitted.send(a.request("GET", a.path("data.bin")));
    EXPECT_TRUE(admitted.receive());
    const std::string logged = testing::internal::GetCapturedStderr();
    log::configure(log::Filter{}, true);

    // The first refusal of a burst is logged at once; the secret never is.
    EXPECT_NE(logged.find("媒体门拒绝了请求 status=404 reason=secret"), std::string::npos) << logged;
    EXPECT_NE(logged.find("path=\"/p1/data.bin\" status=200"), std::string::npos) << logged;
    EXPECT_EQ(logged.find(a.secret), std::string::npos) << logged;
}

// ---- time limits ---------------------------------------------------------------------------

TEST(MediaDoor, ClosesSilentSlowAndIdleConnectionsAndNonReadingClients) {
    QuietLog quiet;
    // Limits of 300 ms keep the test short, while the 5 s waits below leave room for a slow
    // machine.
    RunningDoor running(MediaDoorLimits{300ms, 300ms, 300ms, kMediaDoorMaxConnections});
    const DoorAddress& address = running.address;
    ASSERT_NE(address.port, 0);

    Client silent(address.port);
    EXPECT_TRUE(silent.closed_within(5s));

    // A head sent a byte at a time does not buy more time.
    Client trickling(address.port);
    const std::string head = address.request("GET", address.path("data.bin"));
    bool closed = false;
    // The last byte is held back, so the head is never complete. At up to 50 ms a byte, 300 ms
    // pass after about six bytes; a failed send counts as closed just like an observed close.
    for (size_t i = 0; i < head.size() - 1 && !closed; ++i) {
        closed = !trickling.send(head.substr(i, 1)) || trickling.closed_within(50ms);
    }
    EXPECT_TRUE(closed || trickling.closed_within(5s));

    Client idle(address.port);
    idle.send(head);
    EXPECT_TRUE(idle.receive());
    EXPECT_TRUE(idle.closed_within(5s));

    // 16 MiB cannot wait in a 64 KiB receive buffer: the door gives up on a client that stops reading.
    Client stalled(address.port, 64 * 1024);
    stalled.send(address.request("GET", address.path("big.mp4")));
    // Five times the 300 ms limit passes without a read before the client drains what had already
    // been sent.
    std::this_thread::sleep_for(1500ms);
    EXPECT_LT(stalled.drain(10s), kMediaWholeFileCap);
}

// ---- floods and shortages -----------------------------------------------------------------

TEST(MediaDoor, AnswersPagesWhileThousandsOfConnectionsIdle) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Both ends of each connection live in this process, so 2000 clients can take 4000
    // descriptors; the rest is for files, the door and the test runner.
    const rlim_t wanted = 4500;
    if (limit.rlim_cur < wanted) {
        if (limit.rlim_max < wanted) GTEST_SKIP() << "the hard limit allows " << limit.rlim_max << " descriptors";
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    }
    {
        // The inner block closes the door and all clients before the old limit is put back.
        QuietLog quiet;
        RunningDoor running;
        const DoorAddress& address = running.address;
        ASSERT_NE(address.port, 0);

        std::vector<std::unique_ptr<Client>> idle;
        for (int i = 0; i < 2000; ++i) {
            idle.push_back(std::make_unique<Client>(address.port));
            ASSERT_TRUE(idle.back()->connected()) << i;
            // Half of them start a head they never finish.
            if (i % 2 == 1) idle.back()->send("GET " + address.path("data.bin") + " HTTP/1.1\r\nHost: ");
        }
        for (int i = 0; i < 2; ++i) {
            Client page(address.port);
            ASSERT_TRUE(page.send(address.request("GET", address.path("data.bin"))));
            const auto response = page.receive(false, 5s);
            ASSERT_TRUE(response) << "request " << i;
            EXPECT_EQ(response->body, running.projects.data);
        }
    }
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(MediaDoor, AcceptsAgainOnceDescriptorsAreFree) {
    // Comes before the fork in DoorProcess, so that the child inherits XDG_DATA_HOME and serves
    // this folder.
    Projects projects;
    QuietLog quiet;
    DoorProcess door(128);
    ASSERT_NE(door.address.port, 0);
    ASSERT_TRUE(door.command('f'));

    Client waiting(door.address.port);
    ASSERT_TRUE(waiting.connected());  // the kernel completes it; the door cannot take it yet
    ASSERT_TRUE(waiting.send(door.address.request("GET", door.address.path("data.bin"))));
    std::this_thread::sleep_for(700ms);  // several failed accepts

    ASSERT_TRUE(door.command('r'));
    // No new connection has arrived since the release, so the door must come back to the waiting
    // one by itself.
    const auto late = waiting.receive(false, 5s);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->body, projects.data);
    Client fresh(door.address.port);
    fresh.send(door.address.request("GET", door.address.path("data.bin")));
    const auto response = fresh.receive(false, 5s);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
}

TEST(MediaDoor, RefusedBodiesAndUnreadAnswersStayOutOfMemory) {
    Projects projects;
    QuietLog quiet;
    DoorProcess door;
    const DoorAddress& address = door.address;
    ASSERT_NE(address.port, 0);

    // Warm up the paths the floods take, so that what they first allocate is not counted.
    {
        Client warm(address.port);
        warm.send(address.request("GET", address.path("big.mp4")));
        ASSERT_TRUE(warm.receive(false, 10s));
        Client refused(address.port);
        refused.send(address.request("POST", "/nothing", "Content-Length: 3\r\n") + "abc");
        ASSERT_TRUE(refused.receive());
    }
    const long before = door.rss_kib();
    // Also rules out the -1 of a failed reading, which would distort both differences below.
    ASSERT_GT(before, 0);

    // 400 MB posted without the secret.
    constexpr uint64_t kPostBytes = 400'000'000;
    Client poster(address.port);
    std::atomic<uint64_t> posted = 0;
    // Sends on a thread of its own because the refusal is expected while the body is still on its
    // way. The loop ends when a send fails, which is how the door's close shows here.
    std::thread sender([&] {
        const std::string length = "Content-Length: " + std::to_string(kPostBytes) + "\r\n";
        if (!poster.send(address.request("POST", "/upload", length))) return;
        const std::string block(1 << 20, 'x');
        while (posted < kPostBytes && poster.send(block)) posted += block.size();
    });
    const auto refusal = poster.receive(false, 10s);
    // Joined before any ASSERT can return, since destroying a std::thread that is still joinable
    // ends the program. It also settles posted before it is compared.
    sender.join();
    ASSERT_TRUE(refusal);
    // 405 although the path has no secret either: the method is refused first.
    EXPECT_EQ(refusal->status, 405);
    // Had the door taken everything, 382 blocks of 1,048,576 bytes would make 400,556,032, which
    // is over the limit; a smaller count shows that it closed early.
    EXPECT_LT(posted.load(), kPostBytes);
    const long after_post = door.rss_kib();

    // 150 ranges, asked again and again by a client that reads nothing.
    std::string ranges = "bytes=";
    // Each range spans 50,001 bytes and the last ends at 14,950,000, inside the file. Together
    // they name 7,500,150 bytes a request, or about 150 MB over the 20 requests sent below.
    for (int i = 0; i < 150; ++i)
        ranges += (i ? "," : "") + std::to_string(i * 100'000) + "-" + std::to_string(i * 100'000 + 50'000);
    Client hoarder(address.port, 64 * 1024);
    for (int i = 0; i < 20; ++i)
        hoarder.send(address.request("GET", address.path("big.mp4"), "Range: " + ranges + "\r\n"));
    long peak = 0;
    // Samples for two seconds and keeps the highest value, as a single reading could miss a short
    // rise.
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(100ms);
        peak = std::max(peak, door.rss_kib());
    }
    // The door still answers others meanwhile.
    Client page(address.port);
    page.send(address.request("GET", address.path("data.bin")));
    const auto answered = page.receive(false, 5s);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->body, projects.data);

    std::printf("door RSS: %ld KiB before, %ld KiB after a 400 MB POST (%llu bytes of it sent before the door "
                "closed), %ld KiB at most with a non-reading 150-range client\n",
                before, after_post, static_cast<unsigned long long>(posted.load()), peak);
    EXPECT_LT(after_post - before, kRssGrowthLimitKib);
    EXPECT_LT(peak - before, kRssGrowthLimitKib);
}

}  // namespace
}  // namespace vornel::shell
