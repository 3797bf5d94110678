#include "core/projects/loopback_door.h"


#include <algorithm>

#include "base/text.h"

namespace vornel {

namespace {

DoorDecision refuse(int status, std::string_view what, HttpFields fields = {}) {
    DoorDecision decision;
    decision.refusal_status = status;
    decision.refusal = what;
    decision.refusal_fields = std::move(fields);
    return decision;
}

// 0 for no body, 1 for a body, -1 for a malformed field. Repeated fields arrive joined by commas.
int content_length_kind(const HttpRequestHead& head) {
    const std::optional<std::string> value = head.field("Content-Length");
    if (!value) return 0;
    int kind = 0;
    std::string_view rest = *value;
    while (true) {
        const size_t comma = std::min(rest.find(','), rest.size());
        const std::string_view number = trim(rest.substr(0, comma), " \t");
        if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) return -1;
        if (number.find_first_not_of('0') != std::string_view::npos) kind = 1;
        if (comma == rest.size()) return kind;
        rest.remove_prefix(comma + 1);
    }
}

}  // namespace

std::optional<std::string> media_path_behind_door(std::string_view request_path, std::string_view host_header,
                                                  std::string_view secret, std::string_view bound_host) {
    if (secret.empty() || host_header != bound_host) return std::nullopt;
    if (request_path.size() < secret.size() + 2 || request_path[0] != '/') return std::nullopt;
    if (request_path.substr(1, secret.size()) != secret || request_path[secret.size() + 1] != '/') return std::nullopt;
    return std::string(request_path.substr(secret.size() + 1));
}

DoorDecision judge_door_request(const HttpRequestHead& head, std::string_view secret, std::string_view bound_host) {
    if (head.method != "GET" && head.method != "HEAD") return refuse(405, "method", {{"Allow", "GET, HEAD"}});
    if (head.field_count("Transfer-Encoding") > 0) return refuse(413, "body");
    const int length_kind = content_length_kind(head);
    if (length_kind < 0) return refuse(400, "content-length");
    if (length_kind > 0) return refuse(413, "body");
    if (head.field_count("Host") > 1) return refuse(400, "host");

    const std::string host = head.field("Host").value_or("");
    const std::string_view target = head.target;
    auto media_path = media_path_behind_door(target.substr(0, target.find_first_of("?#")), host, secret, bound_host);
    if (!media_path) return refuse(404, host == bound_host ? "secret" : "host");

    DoorDecision decision;
    decision.request = MediaRequest{std::move(*media_path), head.field("Range")};
    decision.head_only = head.method == "HEAD";
    decision.keep_alive = head.minor_version >= 1 && !head.field_has_token("Connection", "close");
    return decision;
}

}  // namespace vornel
