#include "base/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "base/child_process.h"
#include "base/log.h"
#include "base/random.h"
#include "base/text.h"
#include "base/worker_pool.h"

namespace vornel {

namespace {

using Clock = std::chrono::steady_clock;

// While descriptors or memory have run out, accepting waits this long before it tries again.
constexpr std::chrono::milliseconds kAcceptRetryDelay{200};
constexpr size_t kAcceptsPerTurn = 64;
// One read of a request's body.
constexpr size_t kBodyReadBytes = 256 * 1024;
// One piece of an answer's body from a file: all a connection holds while its client reads slowly.
constexpr size_t kFilePieceBytes = 64 * 1024;
// What one connection may send before the others get their turn.
constexpr size_t kSendBytesPerTurn = 1024 * 1024;
// A flood of refusals is logged as one line per interval, with the count of those not logged.
constexpr std::chrono::milliseconds kRefusalLogInterval{1000};
// Longer lengths are refused rather than parsed: 18 digits always fit.
constexpr size_t kMaxLengthDigits = 18;

// ---- judging a head ------------------------------------------------------------------------

// The one Content-Length of a request; nothing when it is absent, repeated or not a number.
std::optional<uint64_t> single_content_length(const HttpRequestHead& head) {
    if (head.field_count("Content-Length") != 1) return std::nullopt;
    const std::string length = *head.field("Content-Length");
    if (length.size() > kMaxLengthDigits) return std::nullopt;
    return parse_whole_number<uint64_t>(length);
}

// For a route that takes no body. Repeated Content-Length fields arrive joined by commas: each
// must be a number, and any above 0 announces a body.
std::optional<HttpRefusal> refuse_any_body(const HttpRequestHead& head) {
    if (head.field_count("Transfer-Encoding") > 0) return HttpRefusal{413, "body"};
    const std::optional<std::string> lengths = head.field("Content-Length");
    if (!lengths) return std::nullopt;
    bool announces_body = false;
    std::string_view rest = *lengths;
    while (true) {
        const size_t comma = std::min(rest.find(','), rest.size());
        const std::string_view number = trim(rest.substr(0, comma), " \t");
        if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos)
            return HttpRefusal{400, "content-length"};
        if (number.find_first_not_of('0') != std::string_view::npos) announces_body = true;
        if (comma == rest.size()) break;
        rest.remove_prefix(comma + 1);
    }
    if (announces_body) return HttpRefusal{413, "body"};
    return std::nullopt;
}

// For a route that takes a body of at most `max_bytes`, announced by its length.
std::optional<HttpRefusal> refuse_body_framing(const HttpRequestHead& head, size_t max_bytes) {
    if (head.field_count("Transfer-Encoding") > 0) return HttpRefusal{411, "chunked"};
    const std::optional<uint64_t> length = single_content_length(head);
    if (!length) return HttpRefusal{411, "length"};
    if (*length > max_bytes) return HttpRefusal{413, "size"};
    return std::nullopt;
}

// ---- connections ---------------------------------------------------------------------------

enum class Phase {
    Idle,     // kept alive, no byte of the next request yet
    Head,     // reading a request head
    Body,     // reading an admitted request's body
    Sending,  // writing an answer; the next request waits unread until it is sent
};

struct Connection {
    UniqueFd socket;
    Phase phase = Phase::Head;
    Clock::time_point deadline;
    Clock::time_point last_active;  // which idle connection goes first when the server is full
    Clock::time_point accepted_at;
    bool admitted = false;  // has sent a head its route admitted: a client of ours
    std::string input;              // received and not yet taken: less than one head's cap, or the body
    HttpRequestHead request;        // Body: the admitted head
    size_t body_length = 0;
    std::string output;  // the answer's head, then one piece of its body at a time
    size_t output_sent = 0;
    UniqueFd body_file;
    uint64_t body_offset = 0;
    uint64_t body_left = 0;
    bool close_when_sent = false;
};

// A connection that is taking a request or sending its answer is not closed to make room.
bool is_busy(const Connection& c) { return c.phase == Phase::Body || c.phase == Phase::Sending; }

std::string_view phase_name(Phase phase) {
    switch (phase) {
        case Phase::Idle: return "idle";
        case Phase::Head: return "head";
        case Phase::Body: return "body";
        case Phase::Sending: return "sending";
    }
    return "";
}

enum class Received { Bytes, Nothing, Closed };

// Appends at most `room` (> 0) bytes from the non-blocking socket to `buffer`. Closed: the peer
// ended the connection or it failed.
Received receive_some(int socket, std::string& buffer, size_t room) {
    const size_t held = buffer.size();
    buffer.resize(held + room);
    const ssize_t n = ::recv(socket, buffer.data() + held, room, 0);
    buffer.resize(held + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Received::Nothing;
    return n <= 0 ? Received::Closed : Received::Bytes;
}

struct Listener {
    UniqueFd socket;
    UniqueFd wake;  // readable once the server is to stop
    std::string host;
};

// The error is the system's text.
Result<Listener> listen_on_loopback() {
    Listener listener;
    listener.socket = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t address_size = sizeof address;
    if (!listener.socket || ::bind(listener.socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.socket.get(), SOMAXCONN) != 0 ||
        ::getsockname(listener.socket.get(), reinterpret_cast<sockaddr*>(&address), &address_size) != 0) {
        return make_error(errno_text(errno));
    }
    listener.wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!listener.wake) return make_error(errno_text(errno));
    listener.host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    return listener;
}

}  // namespace

std::optional<HttpRefusal> judge_request_head(const LoopbackRoute& route, const HttpRequestHead& head) {
    if (std::find(route.methods.begin(), route.methods.end(), head.method) == route.methods.end()) {
        std::string allow;
        for (const std::string& method : route.methods) allow += (allow.empty() ? "" : ", ") + method;
        return HttpRefusal{405, "method", {{"Allow", allow}}};
    }
    const std::optional<HttpRefusal> framing =
        route.max_body_bytes ? refuse_body_framing(head, *route.max_body_bytes) : refuse_any_body(head);
    if (framing) return framing;
    return route.admit ? route.admit(head) : std::nullopt;
}

// Everything here runs on the server's thread, except stop().
class LoopbackServer::Loop {
public:
    Loop(Listener listener, LoopbackServerSetup setup, LoopbackRoute route)
        : m_listener(std::move(listener.socket)),
          m_wake(std::move(listener.wake)),
          m_setup(std::move(setup)),
          m_limits(m_setup.limits),
          m_route(std::move(route)) {}

    // Thread-safe.
    void stop() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake.get(), &one, sizeof one);
    }

    void run() {
        set_thread_name(m_setup.thread_name);
        // A route's answer may write to a pipe whose reader has gone: that must be an error, not a signal.
        block_sigpipe_on_this_thread();
        std::vector<pollfd> fds;
        while (true) {
            const Clock::time_point now = Clock::now();
            close_expired(now);
            fds.clear();
            fds.push_back({m_wake.get(), POLLIN, 0});
            // A negative descriptor is skipped by poll: the listener stays open while it rests.
            fds.push_back({may_accept(now) ? m_listener.get() : -1, POLLIN, 0});
            for (const Connection& c : m_connections)
                fds.push_back({c.socket.get(), static_cast<short>(c.phase == Phase::Sending ? POLLOUT : POLLIN), 0});
            if (::poll(fds.data(), fds.size(), poll_timeout_ms(now)) < 0) {
                const int error = errno;
                if (error != EINTR) log::warn(m_setup.log_target, said("等待出错"), {{"error", errno_text(error)}});
                continue;
            }
            if (fds[0].revents != 0) break;
            const Clock::time_point after = Clock::now();
            for (size_t i = 0; i < m_connections.size(); ++i)
                if (fds[i + 2].revents != 0) serve(m_connections[i], after);
            drop_closed();
            if (fds[1].revents != 0) accept_clients(after);
        }
        m_connections.clear();
    }

private:
    // A log line's message: the server's name, then what happened.
    std::string said(std::string_view what) const { return std::string(m_setup.name) + std::string(what); }

    bool may_accept(Clock::time_point now) const {
        return now >= m_accept_resume && (m_connections.size() < m_limits.max_connections || has_room_to_make(now));
    }

    bool has_room_to_make(Clock::time_point now) const { return room_to_make(now) != m_connections.end(); }

    // The connection closed to make room. While any connection has never sent an admitted head,
    // only such a connection is closed, and only once it has had its grace to send one: clients
    // without the secret, however many and however fast, then only push each other out, and a
    // newcomer always has its chance. Otherwise the longest idle. Never a busy one.
    std::vector<Connection>::const_iterator room_to_make(Clock::time_point now) const {
        const bool strangers = std::any_of(m_connections.begin(), m_connections.end(),
                                           [](const Connection& c) { return !c.admitted; });
        auto chosen = m_connections.end();
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
            if (is_busy(*it)) continue;
            if (strangers && (it->admitted || now - it->accepted_at < m_limits.newcomer_grace)) continue;
            if (chosen == m_connections.end() || it->last_active < chosen->last_active) chosen = it;
        }
        return chosen;
    }

    int poll_timeout_ms(Clock::time_point now) const {
        std::optional<Clock::time_point> wake_at;
        for (const Connection& c : m_connections) wake_at = std::min(wake_at.value_or(c.deadline), c.deadline);
        if (now < m_accept_resume) wake_at = std::min(wake_at.value_or(m_accept_resume), m_accept_resume);
        // A full server accepts again once a newcomer's grace is over.
        if (m_connections.size() >= m_limits.max_connections) {
            for (const Connection& c : m_connections) {
                const Clock::time_point grace_over = c.accepted_at + m_limits.newcomer_grace;
                if (!c.admitted && grace_over > now) wake_at = std::min(wake_at.value_or(grace_over), grace_over);
            }
        }
        if (!wake_at) return -1;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*wake_at - now).count();
        return static_cast<int>(std::clamp<int64_t>(wait, 0, INT_MAX));
    }

    void close_expired(Clock::time_point now) {
        for (Connection& c : m_connections) {
            if (!c.socket || now < c.deadline) continue;
            if (c.phase != Phase::Idle)
                log::debug(m_setup.log_target, said("关闭了超时的连接"), {{"phase", std::string(phase_name(c.phase))}});
            c.socket.reset();
        }
        drop_closed();
    }

    void drop_closed() {
        std::erase_if(m_connections, [](const Connection& c) { return !c.socket; });
    }

    void accept_clients(Clock::time_point now) {
        for (size_t i = 0; i < kAcceptsPerTurn; ++i) {
            // With no connection to close, newcomers wait in the listen backlog.
            if (m_connections.size() >= m_limits.max_connections && !has_room_to_make(now)) return;
            const int fd = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                const int error = errno;
                if (error == EAGAIN || error == EWOULDBLOCK) return;
                if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
                // Out of descriptors or memory: the listener stays, and accepting is tried again
                // shortly, so the server serves as soon as some are free.
                if (!m_accept_failing) {
                    log::warn(m_setup.log_target, said("暂时无法接受连接，稍后重试"), {{"error", errno_text(error)}});
                    m_accept_failing = true;
                }
                m_accept_resume = now + kAcceptRetryDelay;
                return;
            }
            if (m_accept_failing) {
                log::info(m_setup.log_target, said("重新接受连接"));
                m_accept_failing = false;
            }
            if (m_connections.size() >= m_limits.max_connections) make_room(now);
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Connection& c = m_connections.emplace_back();
            c.socket = UniqueFd(fd);
            c.deadline = now + m_limits.head_timeout;
            c.last_active = now;
            c.accepted_at = now;
            // A head that arrived while the connection waited to be accepted is taken now.
            serve(c, now);
            if (!c.socket) m_connections.pop_back();
        }
    }

    void make_room(Clock::time_point now) {
        const auto chosen = room_to_make(now);
        if (chosen == m_connections.end()) return;
        log::debug(m_setup.log_target, said("连接已满，关闭一个空闲的连接"),
                   {{"admitted_before", chosen->admitted ? "true" : "false"}});
        m_connections.erase(chosen);
    }
    void serve(Connection& c, Clock::time_point now) {
        if (c.phase != Phase::Sending && !receive(c, now)) return;
        advance(c, now);
    }

    // Reads what arrived, never more than completes one head or the body. False when the connection closed.
    bool receive(Connection& c, Clock::time_point now) {
        const size_t held = c.input.size();
        const size_t head_cap = m_limits.max_head_bytes;
        const size_t room = c.phase == Phase::Body ? std::min(kBodyReadBytes, c.body_length - held)
                                                   : head_cap - std::min(held, head_cap - 1);
        const Received received = receive_some(c.socket.get(), c.input, room);
        if (received == Received::Nothing) return true;
        if (received == Received::Closed) {
            c.socket.reset();
            return false;
        }
        if (c.phase == Phase::Idle) {
            c.phase = Phase::Head;
            c.deadline = now + m_limits.head_timeout;
        } else if (c.phase == Phase::Body) {
            c.deadline = now + m_limits.stall_timeout;
        }
        c.last_active = now;
        return true;
    }

    // Takes requests and sends answers until the connection waits for its client or has had its turn.
    void advance(Connection& c, Clock::time_point now) {
        size_t sent = 0;
        while (c.socket) {
            if (c.phase == Phase::Idle || c.phase == Phase::Head) {
                if (!take_head(c, now)) return;
                continue;
            }
            if (c.phase == Phase::Body) {
                if (c.input.size() < c.body_length) return;
                answer(c, now);
                continue;
            }
            if (!send_some(c, now, sent)) return;
            if (c.close_when_sent) {
                c.socket.reset();
                return;
            }
            c.body_file.reset();
            std::string().swap(c.output);
            c.output_sent = 0;
            c.phase = c.input.empty() ? Phase::Idle : Phase::Head;
            c.deadline = now + (c.input.empty() ? m_limits.idle_timeout : m_limits.head_timeout);
        }
    }

    // False when no whole head has arrived yet.
    bool take_head(Connection& c, Clock::time_point now) {
        HttpHeadParse parse = parse_http_request_head(c.input, m_limits.max_head_bytes);
        if (parse.state == HttpHeadParse::State::Incomplete) return false;
        if (parse.state == HttpHeadParse::State::Invalid) {
            refuse(c, HttpRefusal{parse.error_status, "head"}, now);
            return true;
        }
        c.input.erase(0, parse.head_bytes);
        if (std::optional<HttpRefusal> refusal = judge_request_head(m_route, parse.head)) {
            refuse(c, std::move(*refusal), now);
            return true;
        }
        c.request = std::move(parse.head);
        c.admitted = true;
        c.body_length = 0;
        if (m_route.max_body_bytes) {
            c.body_length = static_cast<size_t>(*single_content_length(c.request));
            // Clients send nothing after a body before its answer (RFC 9112 section 9.3.2), so
            // that the body is all a connection holds.
            if (c.input.size() > c.body_length) {
                refuse(c, HttpRefusal{400, "pipelined"}, now);
                return true;
            }
            c.input.reserve(c.body_length);
            if (c.request.field_has_token("Expect", "100-continue")) {
                static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                [[maybe_unused]] const ssize_t n = ::send(c.socket.get(), kContinue.data(), kContinue.size(), MSG_NOSIGNAL);
            }
        }
        c.phase = Phase::Body;
        c.deadline = now + m_limits.stall_timeout;
        return true;
    }

    void answer(Connection& c, Clock::time_point now) {
        // A body is all the connection holds (see take_head); without one, what it holds is the next request.
        std::string body = c.body_length > 0 ? std::exchange(c.input, {}) : std::string();
        HttpAnswer answer = m_route.answer(c.request, std::move(body));
        const bool close = answer.close || !c.request.keeps_alive();
        const uint64_t length = answer.file ? answer.file_length : answer.body.size();
        start_answer(c, answer.status, std::move(answer.fields), length, close, now);
        if (c.request.method == "HEAD") return;
        if (answer.file) {
            c.body_file = std::move(answer.file);
            c.body_offset = answer.file_offset;
            c.body_left = answer.file_length;
        } else {
            c.output += answer.body;
        }
    }

    // A refusal closes the connection once its answer is out; whatever the client sent after the
    // head (a body, more requests) is never read.
    void refuse(Connection& c, HttpRefusal refusal, Clock::time_point now) {
        note_refusal(refusal, now);
        c.input.clear();
        start_answer(c, refusal.status, std::move(refusal.fields), 0, true, now);
    }

    // The log names what was wrong, never the path: it holds the secret.
    void note_refusal(const HttpRefusal& refusal, Clock::time_point now) {
        if (m_refusals_logged && now - m_last_refusal_logged < kRefusalLogInterval) {
            ++m_refusals_unlogged;
            return;
        }
        log::warn(m_setup.log_target, said("拒绝了请求"),
                  {{"status", std::to_string(refusal.status)}, {"reason", std::string(refusal.reason)},
                   {"unlogged_before", std::to_string(m_refusals_unlogged)}});
        m_refusals_logged = true;
        m_last_refusal_logged = now;
        m_refusals_unlogged = 0;
    }

    void start_answer(Connection& c, int status, HttpFields fields, uint64_t length, bool close, Clock::time_point now) {
        fields.insert(fields.end(), m_route.common_fields.begin(), m_route.common_fields.end());
        const bool has_length = std::any_of(fields.begin(), fields.end(),
                                            [](const auto& field) { return field.first == "Content-Length"; });
        if (!has_length) fields.emplace_back("Content-Length", std::to_string(length));
        if (close) fields.emplace_back("Connection", "close");
        c.phase = Phase::Sending;
        c.output = http_response_head(status, fields);
        c.output_sent = 0;
        c.close_when_sent = close;
        c.deadline = now + m_limits.stall_timeout;
    }

    // True once the whole answer is out. False while the client is not taking bytes, when this
    // turn's share is used up, or when the connection closed.
    bool send_some(Connection& c, Clock::time_point now, size_t& sent) {
        while (true) {
            if (c.output_sent == c.output.size()) {
                if (c.body_left == 0) return true;
                if (!read_file_piece(c)) {
                    // The file shrank after Content-Length was sent: only closing tells the client.
                    c.socket.reset();
                    return false;
                }
            }
            if (sent >= kSendBytesPerTurn) return false;
            const ssize_t n = ::send(c.socket.get(), c.output.data() + c.output_sent, c.output.size() - c.output_sent,
                                     MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) c.socket.reset();
                return false;
            }
            c.output_sent += static_cast<size_t>(n);
            sent += static_cast<size_t>(n);
            c.deadline = now + m_limits.stall_timeout;
            c.last_active = now;
        }
    }

    bool read_file_piece(Connection& c) {
        c.output.resize(static_cast<size_t>(std::min<uint64_t>(kFilePieceBytes, c.body_left)));
        ssize_t n;
        do {
            n = ::pread(c.body_file.get(), c.output.data(), c.output.size(), static_cast<off_t>(c.body_offset));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        c.output.resize(static_cast<size_t>(n));
        c.output_sent = 0;
        c.body_offset += static_cast<uint64_t>(n);
        c.body_left -= static_cast<uint64_t>(n);
        return true;
    }

    UniqueFd m_listener;
    UniqueFd m_wake;
    const LoopbackServerSetup m_setup;
    const LoopbackLimits m_limits;
    const LoopbackRoute m_route;
    std::vector<Connection> m_connections;
    Clock::time_point m_accept_resume;
    bool m_accept_failing = false;
    bool m_refusals_logged = false;
    Clock::time_point m_last_refusal_logged;
    uint64_t m_refusals_unlogged = 0;
};

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start(LoopbackServerSetup setup, const MakeRoute& make_route) {
    Listener listener = TRY(listen_on_loopback());
    const LoopbackAddress address{listener.host, random_secret()};
    std::unique_ptr<LoopbackServer> server(new LoopbackServer());
    server->m_base_url = "http://" + address.host + "/" + address.secret + "/";
    server->m_loop = std::make_unique<Loop>(std::move(listener), std::move(setup), make_route(address));
    server->m_thread = std::thread([loop = server->m_loop.get()] { loop->run(); });
    return server;
}

LoopbackServer::~LoopbackServer() {
    if (m_loop) m_loop->stop();
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace vornel
