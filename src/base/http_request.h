#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The HTTP/1.1 a small loopback server needs: reading request heads and writing response heads.
namespace vornel {

using HttpFields = std::vector<std::pair<std::string, std::string>>;

// One request head as received.
struct HttpRequestHead {
    std::string method;
    std::string target;     // as sent, still percent-encoded
    int minor_version = 1;  // the x of "HTTP/1.x"
    HttpFields fields;      // in the order received, values without surrounding white space

    // Every value of the field (the name in any case), joined by ", "; nothing when absent.
    std::optional<std::string> field(std::string_view name) const;
    size_t field_count(std::string_view name) const;
    // Whether the comma-separated field holds the token, in any case ("Connection: Keep-Alive, Close").
    bool field_has_token(std::string_view name, std::string_view token) const;
    // Whether the connection may carry another request after this one's answer: HTTP/1.1 without "Connection: close".
    bool keeps_alive() const;
};

struct HttpHeadParse {
    enum class State { Incomplete, Complete, Invalid };
    State state = State::Incomplete;
    HttpRequestHead head;   // Complete only
    size_t head_bytes = 0;  // Complete: the bytes the head took, with its blank line
    int error_status = 0;   // Invalid: what to answer (400, 431 or 505)
};

// Reads the request head at the start of `bytes`. A head longer than `max_head_bytes`, or that
// many bytes without its end, is Invalid with 431, so that a caller never holds more. Lines end
// in CRLF; empty lines before the request line are skipped. Thread-safe.
HttpHeadParse parse_http_request_head(std::string_view bytes, size_t max_head_bytes);

// "HTTP/1.1 404 Not Found\r\n", then "Name: value\r\n" for each field, then the blank line.
std::string http_response_head(int status, const HttpFields& fields);

}  // namespace vornel
