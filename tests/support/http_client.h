#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "base/http_request.h"

// A blocking HTTP/1.1 client for the loopback servers' tests, which never waits past its deadlines.
namespace vornel::test {

struct Response {
    int status = 0;
    HttpFields fields;
    std::string body;

    const std::string* field(std::string_view name) const {
        for (const auto& [key, value] : fields)
            if (key == name) return &value;
        return nullptr;
    }
};

// The groups of a server's URL matched whole by `shape` (the whole URL first), or none, with a
// test failure, when it does not match.
inline std::vector<std::string> url_groups(const std::string& url, const std::string& shape) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(url, match, std::regex(shape))) << url;
    return std::vector<std::string>(match.begin(), match.end());
}

// A blocking HTTP client that never waits past its deadlines.
class Client {
public:
    explicit Client(int port, int receive_buffer_bytes = 0) : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (receive_buffer_bytes > 0)
            ::setsockopt(m_socket.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer_bytes, sizeof receive_buffer_bytes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        m_connected = ::connect(m_socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    bool connected() const { return m_connected; }
    int fd() const { return m_socket.get(); }

    // False once the door has closed the connection.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(m_socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // One answer; nothing when the connection ends or the time runs out first.
    std::optional<Response> receive(bool head_request = false, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        size_t end;
        while ((end = m_pending.find("\r\n\r\n")) == std::string::npos)
            if (!fill(deadline)) return std::nullopt;
        Response response;
        std::string_view head = std::string_view(m_pending).substr(0, end + 2);
        const size_t line_end = head.find("\r\n");
        const std::string_view status_line = head.substr(0, line_end);
        if (status_line.substr(0, 9) != "HTTP/1.1 ") return std::nullopt;
        response.status = std::stoi(std::string(status_line.substr(9, 3)));
        head.remove_prefix(line_end + 2);
        while (!head.empty()) {
            const std::string_view line = head.substr(0, head.find("\r\n"));
            const size_t colon = line.find(": ");
            response.fields.emplace_back(line.substr(0, colon), line.substr(colon + 2));
            head.remove_prefix(line.size() + 2);
        }
        m_pending.erase(0, end + 4);
        const std::string* length = response.field("Content-Length");
        const size_t body_size = head_request || !length ? 0 : std::stoull(*length);
        while (m_pending.size() < body_size)
            if (!fill(deadline)) return std::nullopt;
        response.body = m_pending.substr(0, body_size);
        m_pending.erase(0, body_size);
        return response;
    }

    // True when the door ends the connection within the timeout; what arrives first is dropped.
    bool closed_within(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            m_pending.clear();
            if (!fill(deadline)) return !m_timed_out;
        }
        return false;
    }

    // Every byte until the door closes the connection or the time runs out.
    size_t drain(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        size_t total = m_pending.size();
        m_pending.clear();
        while (fill(deadline)) {
            total += m_pending.size();
            m_pending.clear();
        }
        return total;
    }

private:
    bool fill(std::chrono::steady_clock::time_point deadline) {
        m_timed_out = false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd entry{m_socket.get(), POLLIN, 0};
        if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) {
            m_timed_out = true;
            return false;
        }
        char buffer[65536];
        const ssize_t n = ::recv(m_socket.get(), buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        m_pending.append(buffer, static_cast<size_t>(n));
        return true;
    }

    UniqueFd m_socket;
    bool m_connected = false;
    bool m_timed_out = false;
    std::string m_pending;
};

}  // namespace vornel::test
