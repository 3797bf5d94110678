#include "core/export/frame_intake.h"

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

#include "base/child_process.h"
#include "base/file_io.h"
#include "base/http_request.h"
#include "base/log.h"
#include "base/loopback_listener.h"
#include "base/random.h"
#include "base/text.h"
#include "base/worker_pool.h"

namespace vornel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = targets::exports;
constexpr size_t kMaxHeadBytes = 16 * 1024;
constexpr size_t kReceivePiece = 256 * 1024;

enum class Phase { Idle, Head, Body, Sending };

struct Connection {
    UniqueFd socket;
    Phase phase = Phase::Head;
    Clock::time_point deadline;
    std::string input;  // the head being read, then the body
    size_t body_length = 0;
    std::optional<uint64_t> frame_index;  // of the request whose body is read
    std::string output;
    size_t output_sent = 0;
    bool close_when_sent = false;
};

std::optional<uint64_t> parse_index(std::string_view text) {
    if (text.size() > 18) return std::nullopt;
    return parse_whole_number<uint64_t>(text);
}

}  // namespace

class FrameIntake::Loop {
public:
    Loop(LoopbackListener listener, const std::string& secret, Sink sink, FrameIntakeLimits limits)
        : m_listener(std::move(listener.socket)),
          m_wake(std::move(listener.wake)),
          m_prefix("/" + secret + "/frames/"),
          m_bound_host(std::move(listener.host)),
          m_sink(std::move(sink)),
          m_limits(limits) {}

    void stop() { wake_loop(m_wake); }

    void run() {
        set_thread_name("vornel-export");
        // The sink writes to the encoder's pipe from here.
        block_sigpipe_on_this_thread();
        std::vector<pollfd> fds;
        while (true) {
            close_expired(Clock::now());
            fds.clear();
            fds.push_back({m_wake.get(), POLLIN, 0});
            const bool room = m_connections.size() < m_limits.max_connections;
            fds.push_back({room ? m_listener.get() : -1, POLLIN, 0});
            for (const Connection& c : m_connections)
                fds.push_back({c.socket.get(), static_cast<short>(c.phase == Phase::Sending ? POLLOUT : POLLIN), 0});
            if (::poll(fds.data(), fds.size(), poll_timeout_ms(Clock::now())) < 0) {
                if (errno != EINTR) log::warn(kLogTarget, "导出帧入口等待出错", {{"error", errno_text(errno)}});
                continue;
            }
            if (fds[0].revents != 0) break;
            const Clock::time_point now = Clock::now();
            for (size_t i = 0; i < m_connections.size(); ++i)
                if (fds[i + 2].revents != 0) serve(m_connections[i], now);
            std::erase_if(m_connections, [](const Connection& c) { return !c.socket; });
            if (fds[1].revents != 0) accept_client(now);
        }
    }

private:
    int poll_timeout_ms(Clock::time_point now) const {
        if (m_connections.empty()) return -1;
        Clock::time_point first = m_connections.front().deadline;
        for (const Connection& c : m_connections) first = std::min(first, c.deadline);
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(first - now).count();
        return static_cast<int>(std::clamp<int64_t>(wait, 0, INT_MAX));
    }

    void close_expired(Clock::time_point now) {
        std::erase_if(m_connections, [now](const Connection& c) { return now >= c.deadline; });
    }

    void accept_client(Clock::time_point now) {
        const int fd = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;  // out of descriptors: poll reports the listener again
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Connection& c = m_connections.emplace_back();
        c.socket = UniqueFd(fd);
        c.deadline = now + m_limits.header_timeout;
    }

    void serve(Connection& c, Clock::time_point now) {
        if (c.phase == Phase::Sending) {
            send_some(c, now);
            return;
        }
        if (!receive(c, now)) return;
        if (c.phase == Phase::Head) take_head(c, now);
        if (c.phase == Phase::Body && c.input.size() >= c.body_length) take_frame(c, now);
        if (c.phase == Phase::Sending) send_some(c, now);
    }

    // False when the connection closed.
    bool receive(Connection& c, Clock::time_point now) {
        const size_t held = c.input.size();
        if (c.phase == Phase::Body && held >= c.body_length) return true;
        const size_t room = c.phase == Phase::Body ? std::min(kReceivePiece, c.body_length - held)
                                                   : kMaxHeadBytes - std::min(held, kMaxHeadBytes - 1);
        const Received received = receive_some(c.socket.get(), c.input, room);
        if (received == Received::Nothing) return true;
        if (received == Received::Closed) {
            c.socket.reset();
            return false;
        }
        if (c.phase == Phase::Idle) {
            c.phase = Phase::Head;
            c.deadline = now + m_limits.header_timeout;
        } else if (c.phase == Phase::Body) {
            c.deadline = now + m_limits.stall_timeout;
        }
        return true;
    }

    void take_head(Connection& c, Clock::time_point now) {
        const HttpHeadParse parse = parse_http_request_head(c.input, kMaxHeadBytes);
        if (parse.state == HttpHeadParse::State::Incomplete) return;
        if (parse.state == HttpHeadParse::State::Invalid) return refuse(c, parse.error_status, "head", now);
        const HttpRequestHead& head = parse.head;
        c.input.erase(0, parse.head_bytes);

        if (head.field_count("Host") != 1 || head.field("Host") != m_bound_host) return refuse(c, 421, "host", now);
        const std::string_view target = head.target;
        if (!target.starts_with(m_prefix)) return refuse(c, 404, "secret", now);
        if (head.method != "POST") return refuse(c, 405, "method", now);
        const auto index = parse_index(target.substr(m_prefix.size()));
        if (!index) return refuse(c, 404, "frame", now);
        if (head.field("Transfer-Encoding")) return refuse(c, 411, "chunked", now);
        const auto length_text = head.field("Content-Length");
        const auto length = length_text ? parse_index(*length_text) : std::nullopt;
        if (!length || head.field_count("Content-Length") != 1) return refuse(c, 411, "length", now);
        if (*length > m_limits.max_frame_bytes) return refuse(c, 413, "size", now);

        c.frame_index = *index;
        c.body_length = static_cast<size_t>(*length);
        c.close_when_sent = head.minor_version == 0 || head.field_has_token("Connection", "close");
        c.phase = Phase::Body;
        c.deadline = now + m_limits.stall_timeout;
        if (c.input.size() > c.body_length) return refuse(c, 400, "pipelined", now);
        c.input.reserve(c.body_length);
        if (head.field_has_token("Expect", "100-continue")) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            [[maybe_unused]] const ssize_t sent = ::send(c.socket.get(), kContinue.data(), kContinue.size(), MSG_NOSIGNAL);
        }
    }

    void take_frame(Connection& c, Clock::time_point now) {
        const std::string frame = std::exchange(c.input, {});
        const uint64_t index = *std::exchange(c.frame_index, std::nullopt);
        if (index != m_next) {
            return answer(c, 409, "导出帧顺序错误：应为第 " + std::to_string(m_next) + " 帧", true, now);
        }
        if (!m_failure.empty()) return answer(c, 500, m_failure, true, now);
        if (Status taken = m_sink(frame); !taken) {
            m_failure = taken.error();
            return answer(c, 500, m_failure, true, now);
        }
        ++m_next;
        answer(c, 200, std::to_string(m_next), c.close_when_sent, now);
    }

    // A refusal closes the connection once it is answered; what came after the head is never read.
    void refuse(Connection& c, int status, std::string_view what, Clock::time_point now) {
        log::warn(kLogTarget, "导出帧入口拒绝了请求", {{"status", std::to_string(status)}, {"reason", std::string(what)}});
        c.input.clear();
        answer(c, status, {}, true, now);
    }

    void answer(Connection& c, int status, const std::string& body, bool close, Clock::time_point now) {
        HttpFields fields{{"Content-Type", "text/plain; charset=utf-8"},
                          {"Content-Length", std::to_string(body.size())},
                          {"Cache-Control", "no-store"},
                          // The page's own scheme is another origin; the secret is what admits.
                          {"Access-Control-Allow-Origin", "*"}};
        if (close) fields.emplace_back("Connection", "close");
        c.output = http_response_head(status, fields) + body;
        c.output_sent = 0;
        c.close_when_sent = close;
        c.phase = Phase::Sending;
        c.deadline = now + m_limits.stall_timeout;
    }

    void send_some(Connection& c, Clock::time_point now) {
        while (c.output_sent < c.output.size()) {
            const ssize_t n = ::send(c.socket.get(), c.output.data() + c.output_sent,
                                     c.output.size() - c.output_sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) c.socket.reset();
                return;
            }
            c.output_sent += static_cast<size_t>(n);
        }
        if (c.close_when_sent) {
            c.socket.reset();
            return;
        }
        c.output.clear();
        c.phase = Phase::Idle;
        c.deadline = now + m_limits.stall_timeout;
    }

    UniqueFd m_listener;
    UniqueFd m_wake;
    const std::string m_prefix;      // "/SECRET/frames/"
    const std::string m_bound_host;  // "127.0.0.1:PORT"
    Sink m_sink;
    const FrameIntakeLimits m_limits;
    std::vector<Connection> m_connections;
    uint64_t m_next = 0;
    std::string m_failure;
};

Result<std::unique_ptr<FrameIntake>> FrameIntake::start(Sink sink, FrameIntakeLimits limits) {
    auto listener = listen_on_loopback(16);
    if (!listener) return make_error("导出帧入口启动失败: " + listener.error());
    const std::string secret = random_secret();
    std::unique_ptr<FrameIntake> intake(new FrameIntake());
    intake->m_url = "http://" + listener->host + "/" + secret + "/frames/";
    intake->m_loop = std::make_unique<Loop>(std::move(*listener), secret, std::move(sink), limits);
    intake->m_thread = std::thread([loop = intake->m_loop.get()] { loop->run(); });
    return intake;
}

FrameIntake::~FrameIntake() {
    if (m_loop) m_loop->stop();
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace vornel
