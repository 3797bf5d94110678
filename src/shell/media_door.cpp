#include "shell/media_door.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <vector>

#include "base/file_io.h"
#include "base/http_request.h"
#include "base/log.h"
#include "base/loopback_listener.h"
#include "base/paths.h"
#include "base/random.h"
#include "base/worker_pool.h"
#include "core/projects/loopback_door.h"
#include "core/projects/media_protocol.h"

namespace vornel::shell {

namespace {

using Clock = std::chrono::steady_clock;

// While descriptors or memory have run out, accepting waits this long before it tries again.
constexpr std::chrono::milliseconds kAcceptRetryDelay{200};
constexpr size_t kAcceptsPerTurn = 64;
// One piece of an answer's body: all a connection holds while its client reads slowly.
constexpr size_t kBodyPieceBytes = 64 * 1024;
// What one connection may send before the others get their turn.
constexpr size_t kSendBytesPerTurn = 1024 * 1024;
// A flood of refusals is logged as one line per interval, with the count of those not logged.
constexpr std::chrono::milliseconds kRefusalLogInterval{1000};

enum class Phase {
    Idle,     // kept alive, no byte of the next request yet
    Head,     // reading a request head
    Sending,  // writing an answer; the next request waits unread until it is sent
};

struct Connection {
    UniqueFd socket;
    Phase phase = Phase::Head;
    Clock::time_point deadline;
    Clock::time_point last_active;  // which idle connection goes first when the door is full
    std::string input;              // received and not yet taken: less than one head's cap
    std::string output;             // the answer's head, then one piece of its body at a time
    size_t output_sent = 0;
    UniqueFd body_file;
    uint64_t body_offset = 0;
    uint64_t body_left = 0;
    bool close_when_sent = false;
};

class RefusalLog {
public:
    void note(int status, std::string_view what, Clock::time_point now) {
        if (m_logged_any && now - m_last_logged < kRefusalLogInterval) {
            ++m_unlogged;
            return;
        }
        log::warn(targets::projects_media, "媒体门拒绝了请求",
                  {{"status", std::to_string(status)}, {"reason", std::string(what)},
                   {"unlogged_before", std::to_string(m_unlogged)}});
        m_logged_any = true;
        m_last_logged = now;
        m_unlogged = 0;
    }

private:
    bool m_logged_any = false;
    Clock::time_point m_last_logged;
    uint64_t m_unlogged = 0;
};

}  // namespace

// Everything here runs on the door's thread, except stop().
class MediaDoor::Loop {
public:
    Loop(LoopbackListener listener, std::string secret, MediaDoorLimits limits)
        : m_listener(std::move(listener.socket)),
          m_wake(std::move(listener.wake)),
          m_secret(std::move(secret)),
          m_bound_host(std::move(listener.host)),
          m_limits(limits) {}

    // Thread-safe.
    void stop() { wake_loop(m_wake); }

    void run() {
        set_thread_name("vornel-media");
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
                if (errno != EINTR) log::warn(targets::projects_media, "媒体门等待出错", {{"error", errno_text(errno)}});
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
    bool may_accept(Clock::time_point now) const {
        return now >= m_accept_resume && (m_connections.size() < m_limits.max_connections || has_idle());
    }

    bool has_idle() const {
        return std::any_of(m_connections.begin(), m_connections.end(),
                           [](const Connection& c) { return c.phase != Phase::Sending; });
    }

    int poll_timeout_ms(Clock::time_point now) const {
        std::optional<Clock::time_point> wake_at;
        for (const Connection& c : m_connections) wake_at = std::min(wake_at.value_or(c.deadline), c.deadline);
        if (now < m_accept_resume) wake_at = std::min(wake_at.value_or(m_accept_resume), m_accept_resume);
        if (!wake_at) return -1;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*wake_at - now).count();
        return static_cast<int>(std::clamp<int64_t>(wait, 0, INT_MAX));
    }

    void close_expired(Clock::time_point now) {
        for (Connection& c : m_connections) {
            if (!c.socket || now < c.deadline) continue;
            if (c.phase != Phase::Idle) {
                log::debug(targets::projects_media, "媒体门关闭了超时的连接",
                           {{"phase", c.phase == Phase::Head ? "head" : "sending"}});
            }
            c.socket.reset();
        }
        drop_closed();
    }

    void drop_closed() {
        std::erase_if(m_connections, [](const Connection& c) { return !c.socket; });
    }

    void accept_clients(Clock::time_point now) {
        for (size_t i = 0; i < kAcceptsPerTurn; ++i) {
            // With every connection busy, newcomers wait in the listen backlog.
            if (m_connections.size() >= m_limits.max_connections && !has_idle()) return;
            const int fd = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                const int error = errno;
                if (error == EAGAIN || error == EWOULDBLOCK) return;
                if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
                // Out of descriptors or memory: the listener stays, and accepting is tried again
                // shortly, so the door serves as soon as some are free.
                if (!m_accept_failing) {
                    log::warn(targets::projects_media, "媒体门暂时无法接受连接，稍后重试", {{"error", errno_text(error)}});
                    m_accept_failing = true;
                }
                m_accept_resume = now + kAcceptRetryDelay;
                return;
            }
            if (m_accept_failing) {
                log::info(targets::projects_media, "媒体门重新接受连接");
                m_accept_failing = false;
            }
            if (m_connections.size() >= m_limits.max_connections) close_longest_idle();
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Connection& c = m_connections.emplace_back();
            c.socket = UniqueFd(fd);
            c.deadline = now + m_limits.header_timeout;
            c.last_active = now;
        }
    }

    void close_longest_idle() {
        auto oldest = m_connections.end();
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
            if (it->phase != Phase::Sending && (oldest == m_connections.end() || it->last_active < oldest->last_active))
                oldest = it;
        }
        if (oldest == m_connections.end()) return;
        log::debug(targets::projects_media, "媒体门连接已满，关闭最久空闲的连接");
        m_connections.erase(oldest);
    }

    void serve(Connection& c, Clock::time_point now) {
        if (c.phase != Phase::Sending && !receive(c, now)) return;
        advance(c, now);
    }

    // Reads what arrived, never more than completes one head. False when the connection closed.
    bool receive(Connection& c, Clock::time_point now) {
        const size_t room = kMediaDoorMaxHeadBytes - std::min(c.input.size(), kMediaDoorMaxHeadBytes - 1);
        const Received received = receive_some(c.socket.get(), c.input, room);
        if (received == Received::Nothing) return true;
        if (received == Received::Closed) {
            c.socket.reset();
            return false;
        }
        if (c.phase == Phase::Idle) {
            c.phase = Phase::Head;
            c.deadline = now + m_limits.header_timeout;
        }
        c.last_active = now;
        return true;
    }

    // Takes requests and sends answers until the connection waits for its client or has had its turn.
    void advance(Connection& c, Clock::time_point now) {
        size_t sent = 0;
        while (c.socket) {
            if (c.phase != Phase::Sending) {
                if (!take_request(c, now)) return;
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
            c.deadline = now + (c.input.empty() ? m_limits.idle_timeout : m_limits.header_timeout);
        }
    }

    // False when no whole head has arrived yet.
    bool take_request(Connection& c, Clock::time_point now) {
        const HttpHeadParse parse = parse_http_request_head(c.input, kMediaDoorMaxHeadBytes);
        if (parse.state == HttpHeadParse::State::Incomplete) return false;
        if (parse.state == HttpHeadParse::State::Invalid) {
            refuse(c, parse.error_status, "head", {}, now);
            return true;
        }
        c.input.erase(0, parse.head_bytes);
        const DoorDecision decision = judge_door_request(parse.head, m_secret, m_bound_host);
        if (decision.refusal_status != 0) {
            refuse(c, decision.refusal_status, decision.refusal, decision.refusal_fields, now);
            return true;
        }

        MediaFileResponse response = open_media_request(projects_root(), decision.request);
        HttpFields fields = std::move(response.head.headers);
        const bool has_length = std::any_of(fields.begin(), fields.end(),
                                            [](const auto& field) { return field.first == "Content-Length"; });
        if (!has_length) fields.emplace_back("Content-Length", std::to_string(response.length));
        if (!decision.keep_alive) fields.emplace_back("Connection", "close");
        start_answer(c, http_response_head(response.head.status, fields), now);
        if (!decision.head_only && response.file) {
            c.body_file = std::move(response.file);
            c.body_offset = response.offset;
            c.body_left = response.length;
        }
        c.close_when_sent = !decision.keep_alive;
        return true;
    }

    // A refusal closes the connection once its answer is out; whatever the client sent after the
    // head (a body, more requests) is never read.
    void refuse(Connection& c, int status, std::string_view what, HttpFields fields, Clock::time_point now) {
        m_refusals.note(status, what, now);
        fields.emplace_back("Content-Length", "0");
        fields.emplace_back("Connection", "close");
        start_answer(c, http_response_head(status, fields), now);
        c.input.clear();
        c.close_when_sent = true;
    }

    void start_answer(Connection& c, std::string head, Clock::time_point now) {
        c.phase = Phase::Sending;
        c.output = std::move(head);
        c.output_sent = 0;
        c.deadline = now + m_limits.send_stall_timeout;
    }

    // True once the whole answer is out. False while the client is not taking bytes, when this
    // turn's share is used up, or when the connection closed.
    bool send_some(Connection& c, Clock::time_point now, size_t& sent) {
        while (true) {
            if (c.output_sent == c.output.size()) {
                if (c.body_left == 0) return true;
                if (!read_body_piece(c)) {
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
            c.deadline = now + m_limits.send_stall_timeout;
            c.last_active = now;
        }
    }

    bool read_body_piece(Connection& c) {
        c.output.resize(static_cast<size_t>(std::min<uint64_t>(kBodyPieceBytes, c.body_left)));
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
    const std::string m_secret;
    const std::string m_bound_host;  // "127.0.0.1:PORT"
    const MediaDoorLimits m_limits;
    std::vector<Connection> m_connections;
    Clock::time_point m_accept_resume;
    bool m_accept_failing = false;
    RefusalLog m_refusals;
};

MediaDoor::MediaDoor(MediaDoorLimits limits) : m_limits(limits) {}

Result<std::string> MediaDoor::start() {
    if (m_loop) return make_error("媒体服务已在运行");
    auto listener = listen_on_loopback(SOMAXCONN);
    if (!listener) return make_error("媒体服务启动失败: " + listener.error());
    std::string secret = random_secret();
    std::string base_url = "http://" + listener->host + "/" + secret + "/";
    m_loop = std::make_unique<Loop>(std::move(*listener), std::move(secret), m_limits);
    m_thread = std::thread([loop = m_loop.get()] { loop->run(); });
    return base_url;
}

MediaDoor::~MediaDoor() {
    if (m_loop) m_loop->stop();
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace vornel::shell
