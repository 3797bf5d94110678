/*
 * Turns a start's option into a request, gives each request its newline-ended bytes, and judges
 * what has arrived on the socket so far. Reading a request compares the bytes with each known
 * message in turn, through the same check that judges the reply. Separately, a DISPLAY value is
 * reduced to a key: split at its last colon, its screen dropped, its number normalised and its
 * host escaped. Nothing here keeps state, so bytes are judged from the start again on each call.
 */
#include "core/instance_protocol.h"

#include <algorithm>
#include <cstdio>

namespace vornel {

namespace {

// Display numbers past this are not real (X servers listen on 6000 + N).
constexpr size_t kMaxNumberDigits = 6;
// Counted before escaping, which can triple it: 64 bytes give at most 192 characters, then "-" and
// up to 6 digits.
constexpr size_t kMaxHostBytes = 64;

// Empty text fails, so ":" and ":0." are refused as displays.
bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string without_leading_zeros(std::string_view digits) {
    const size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? "0" : std::string(digits.substr(first));
}

// Host names are case-insensitive; anything that is not a plain name character is escaped so
// that the key stays one file name and two hosts never share one.
std::string host_part(std::string_view host) {
    std::string out;
    for (const char c : host) {
        // Unsigned, since a negative char would widen to int and print as eight hex digits,
        // overrunning the two that fit.
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.') {
            out += c;
        } else if (c >= 'A' && c <= 'Z') {
            // A "-" in the host becomes "%2D", so the only plain "-" in a key is the one before
            // the number.
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            out += escaped;
        }
    }
    return out;
}

// Both the reader and the length limit walk this list: a request left out of it would never be
// recognised.
constexpr InstanceRequest kRequests[] = {InstanceRequest::ShowLibrary, InstanceRequest::ShowRecorder,
                                         InstanceRequest::OpenLatest};

}  // namespace

std::optional<InstanceRequest> launch_request(std::optional<std::string_view> option) {
    if (!option) return InstanceRequest::ShowLibrary;
    if (*option == kNewRecordingOption) return InstanceRequest::ShowRecorder;
    if (*option == kOpenLatestOption) return InstanceRequest::OpenLatest;
    return std::nullopt;
}

std::string_view instance_request_message(InstanceRequest request) {
    switch (request) {
        case InstanceRequest::ShowLibrary: return "show-library\n";
        case InstanceRequest::ShowRecorder: return "show-recorder\n";
        case InstanceRequest::OpenLatest: return "open-latest\n";
    }
    return {};
}

size_t longest_instance_request() {
    size_t longest = 0;
    for (const InstanceRequest request : kRequests) longest = std::max(longest, instance_request_message(request).size());
    return longest;
}

ReceivedRequest read_instance_request(std::string_view received) {
    ReceivedRequest out;
    for (const InstanceRequest request : kRequests) {
        const InstanceMessage state = read_instance_message(received, instance_request_message(request));
        if (state == InstanceMessage::Expected) return {state, request};
        // Keeps looking: "show-" begins two requests, and a later one may still match whole.
        if (state == InstanceMessage::Incomplete) out.state = state;
    }
    return out;
}

InstanceMessage read_instance_message(std::string_view received, std::string_view expected) {
    if (received == expected) return InstanceMessage::Expected;
    // No bytes at all count as Incomplete; bytes beyond the expected message make it Invalid.
    if (received.size() < expected.size() && expected.starts_with(received)) return InstanceMessage::Incomplete;
    return InstanceMessage::Invalid;
}

std::optional<std::string> display_socket_key(std::string_view display) {
    // The last colon, as a host may hold colons itself: "::1:0" gives "%3A%3A1-0".
    const size_t colon = display.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = display.substr(0, colon);
    std::string_view number = display.substr(colon + 1);
    // The screen (".S") is the same server and the same shortcuts.
    if (const size_t dot = number.find('.'); dot != std::string_view::npos) {
        if (!all_digits(number.substr(dot + 1))) return std::nullopt;
        number = number.substr(0, dot);
    }
    if (!all_digits(number)) return std::nullopt;
    const std::string display_number = without_leading_zeros(number);
    // Measured without leading zeros, so ":0000001" still gives "1".
    if (display_number.size() > kMaxNumberDigits) return std::nullopt;
    // "unix:N" and ":N" are the local server's socket; a transport prefix ("unix/") says the same.
    if (host.starts_with("unix/")) host.remove_prefix(5);
    if (host.empty() || host == "unix") return display_number;
    if (host.size() > kMaxHostBytes) return std::nullopt;
    return host_part(host) + "-" + display_number;
}

}  // namespace vornel
