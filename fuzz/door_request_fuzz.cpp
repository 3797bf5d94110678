// The loopback door's reading of what a client sends: request heads, then the door's rule.
// The input is the bytes as they arrive on the socket.
#include <algorithm>

#include "base/http_request.h"
#include "core/projects/loopback_door.h"
#include "fuzz_support.h"

using namespace vornel;

namespace {

constexpr size_t kCap = 1024;
constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kBoundHost = "127.0.0.1:41234";

bool has_control_or_space(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
}

void check_decision(const HttpRequestHead& head) {
    const DoorDecision decision = judge_door_request(head, kSecret, kBoundHost);
    FUZZ_CHECK(decision.refusal.find(kSecret) == std::string_view::npos);
    if (decision.refusal_status != 0) {
        const int status = decision.refusal_status;
        FUZZ_CHECK(status == 400 || status == 404 || status == 405 || status == 413);
        return;
    }
    // Admitted: GET or HEAD with no body, at the bound host, behind the secret.
    FUZZ_CHECK(head.method == "GET" || head.method == "HEAD");
    FUZZ_CHECK(decision.head_only == (head.method == "HEAD"));
    FUZZ_CHECK(head.field_count("Transfer-Encoding") == 0 && head.field_count("Host") == 1);
    FUZZ_CHECK(head.field("Host") == kBoundHost);
    const std::string prefix = "/" + std::string(kSecret);
    FUZZ_CHECK(head.target.starts_with(prefix + "/"));
    const std::string_view path = std::string_view(head.target).substr(0, head.target.find_first_of("?#"));
    FUZZ_CHECK(decision.request.path == path.substr(prefix.size()));
    FUZZ_CHECK(decision.request.range == head.field("Range"));
    if (const auto length = head.field("Content-Length"))
        FUZZ_CHECK(length->find_first_not_of("0, \t") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const HttpHeadParse parse = parse_http_request_head(input, kCap);
    // Empty lines before a request line are skipped.
    size_t start = 0;
    while (input.substr(start, 2) == "\r\n") start += 2;
    switch (parse.state) {
        case HttpHeadParse::State::Incomplete:
            // Waiting is only for a head that may still end within the cap.
            FUZZ_CHECK(input.size() < kCap && input.find("\r\n\r\n", start) == std::string_view::npos);
            return 0;
        case HttpHeadParse::State::Invalid:
            FUZZ_CHECK(parse.error_status == 400 || parse.error_status == 431 || parse.error_status == 505);
            if (parse.error_status == 431) FUZZ_CHECK(input.size() >= kCap);
            return 0;
        case HttpHeadParse::State::Complete:
            break;
    }

    // The head ends at its first blank line, within the cap, and nothing after it changes it.
    const size_t end = parse.head_bytes;
    FUZZ_CHECK(end <= std::min(input.size(), kCap) && end >= start + 4);
    FUZZ_CHECK(input.find("\r\n\r\n", start) == end - 4);
    FUZZ_CHECK(parse_http_request_head(input.substr(0, end - 1), kCap).state == HttpHeadParse::State::Incomplete);
    const HttpHeadParse alone = parse_http_request_head(input.substr(0, end), kCap);
    FUZZ_CHECK(alone.state == HttpHeadParse::State::Complete && alone.head_bytes == end);
    FUZZ_CHECK(alone.head.fields == parse.head.fields && alone.head.target == parse.head.target);

    const HttpRequestHead& head = parse.head;
    FUZZ_CHECK(!head.method.empty() && !has_control_or_space(head.method));
    FUZZ_CHECK(!head.target.empty() && !has_control_or_space(head.target));
    FUZZ_CHECK(head.minor_version >= 0 && head.minor_version <= 9);
    for (const auto& [name, value] : head.fields) {
        FUZZ_CHECK(!name.empty() && !has_control_or_space(name) && name.find(':') == std::string::npos);
        FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
        FUZZ_CHECK(value.empty() || (value.front() != ' ' && value.front() != '\t' && value.back() != ' ' &&
                                     value.back() != '\t'));
    }
    check_decision(head);
    return 0;
}
