#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "base/http_request.h"
#include "base/result.h"

// A small HTTP/1.1 server on 127.0.0.1 for the program's own pages, on one thread of its own:
//
//   accept ─▶ head ─▶ method ─▶ body's framing ─▶ route's admission ─▶ body ─▶ route's answer ─▶ send ─▶ idle
//                └─────────── a refusal: answered, then closed; nothing after the head is read ─┘
//
// Every byte a client can make it hold is bounded: heads by size and time, bodies by the
// route's limit, answers from a file sent a piece at a time, connections by a cap. Its users
// say only what is theirs, as a route.
namespace vornel {

// The defaults suit a browser, which keeps a handful of connections per host.
struct LoopbackLimits {
    // A head must arrive whole this soon after the connection opens or its request's first byte.
    std::chrono::milliseconds head_timeout{10'000};
    // A kept-alive connection with no request in progress is closed after this long.
    std::chrono::milliseconds idle_timeout{30'000};
    // A client that sends no byte of its body, or takes no byte of its answer, for this long is dropped.
    std::chrono::milliseconds stall_timeout{30'000};
    // Past this an idle connection (or one still sending its head) is closed to make room: while
    // any has never sent an admitted head, only such a one, the longest idle first, once its
    // grace is over; otherwise the longest idle. Newcomers wait in the listen backlog meanwhile.
    size_t max_connections = 64;
    // How long a newcomer may take to send its first head before another may push it out.
    std::chrono::milliseconds newcomer_grace{100};
    size_t max_head_bytes = 16 * 1024;
};

// Why a request head is not answered.
struct HttpRefusal {
    int status = 400;
    std::string_view reason;  // for the log: what was wrong, never the path (it holds the secret)
    HttpFields fields;        // e.g. Allow for 405
};

// The answer to a complete request. The server adds the route's common fields, Content-Length
// when the fields lack it, and "Connection: close" when it closes the connection afterwards.
struct HttpAnswer {
    int status = 200;
    HttpFields fields;
    std::string body;
    // Or a body left in a file, `file_length` bytes from `file_offset`, read a piece at a time
    // while the client takes it. A file that shrinks meanwhile ends the connection early.
    UniqueFd file{};  // braced: UniqueFd's default constructor is explicit
    uint64_t file_offset = 0;
    uint64_t file_length = 0;
    bool close = false;  // close once it is sent, whatever the client asked
};

// What one user of the server answers. The callbacks run on the server's thread, one at a time.
struct LoopbackRoute {
    // Any other method is refused with 405 and Allow. HEAD is answered without the body.
    std::vector<std::string> methods;
    // Nothing: no body is taken, and a request that announces one is refused unread (413; 400
    // for a malformed Content-Length). Otherwise the body needs one Content-Length (411 without
    // it or with a Transfer-Encoding) of at most this many bytes (413).
    std::optional<size_t> max_body_bytes;
    // Fields every answer carries, refusals too, after the answer's own.
    HttpFields common_fields;
    // Once method and framing pass, before any byte of the body is read: nothing admits the request.
    std::function<std::optional<HttpRefusal>(const HttpRequestHead&)> admit;
    // Answers an admitted request whose body has arrived whole (empty when none is taken).
    std::function<HttpAnswer(const HttpRequestHead&, std::string body)> answer;
};

// The server's reading of a head for `route`: the method, then the body's framing, then the
// route's own admission. Nothing when the request is admitted. Thread-safe when `admit` is.
std::optional<HttpRefusal> judge_request_head(const LoopbackRoute& route, const HttpRequestHead& head);

// Where a server listens: what its route checks each request against.
struct LoopbackAddress {
    std::string host;    // "127.0.0.1:PORT": what a request's Host field must say
    std::string secret;  // 128 random bits in hex, for the first segment of every path given out
};

// Who the server is: its thread's name and its log lines.
struct LoopbackServerSetup {
    std::string_view name;  // begins every log line, e.g. "媒体门"
    std::string_view log_target;
    std::string thread_name;
    LoopbackLimits limits;
};

class LoopbackServer {
public:
    using MakeRoute = std::function<LoopbackRoute(const LoopbackAddress&)>;

    // Listens at a port the system picks, with a fresh secret, and serves the route `make_route`
    // gives for that address. The error is the system's text. Thread-safe.
    static Result<std::unique_ptr<LoopbackServer>> start(LoopbackServerSetup setup, const MakeRoute& make_route);
    // Stops serving and joins the thread; an answer being made is finished first. Any thread
    // but the server's own.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // "http://127.0.0.1:PORT/SECRET/". Thread-safe.
    const std::string& base_url() const { return m_base_url; }

private:
    class Loop;

    LoopbackServer() = default;

    std::string m_base_url;
    std::unique_ptr<Loop> m_loop;
    std::thread m_thread;
};

}  // namespace vornel
