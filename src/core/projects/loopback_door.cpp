/*
 * Guards the media handler behind a loopback route: a request passes only with the exact Host and
 * the secret as its first path segment, and the handler sees the path without that segment. The
 * route's admit step must accept a head before its answer step runs, because the answer derives
 * the request again and takes it as present. judge_door_request applies the same route to one head
 * and returns the decision without opening a file.
 */
#include "core/projects/loopback_door.h"

#include "base/paths.h"

namespace vornel {

namespace {

// What the media handler gets for a request the door admits; nothing for one it refuses.
std::optional<MediaRequest> media_request_of(const HttpRequestHead& head, std::string_view secret,
                                             std::string_view bound_host) {
    // With two Host fields there is no single value to compare, so the request is refused.
    if (head.field_count("Host") > 1) return std::nullopt;
    const std::string_view target = head.target;
    // The query and fragment are cut off before the match. A missing Host counts as empty text.
    auto path = media_path_behind_door(target.substr(0, target.find_first_of("?#")), head.field("Host").value_or(""),
                                       secret, bound_host);
    if (!path) return std::nullopt;
    return MediaRequest{std::move(*path), head.field("Range")};
}

std::optional<HttpRefusal> refuse_stranger(const HttpRequestHead& head, std::string_view secret,
                                           std::string_view bound_host) {
    // Tested ahead of the general case so that a repeated Host gets 400 rather than 404.
    if (head.field_count("Host") > 1) return HttpRefusal{400, "host"};
    if (media_request_of(head, secret, bound_host)) return std::nullopt;
    // A matching Host leaves the path as the cause, so the reason tells the two refusals apart
    // while the status stays 404.
    return HttpRefusal{404, head.field("Host") == bound_host ? "secret" : "host"};
}

}  // namespace

std::optional<std::string> media_path_behind_door(std::string_view request_path, std::string_view host_header,
                                                  std::string_view secret, std::string_view bound_host) {
    // An empty secret admits nobody; otherwise "//p1/screen.mp4" would match it.
    if (secret.empty() || host_header != bound_host) return std::nullopt;
    // The length covers both slashes, which keeps the index after the secret in range. With the
    // secret "abc", "/abc/p1/screen.mp4" yields "/p1/screen.mp4", and "/abcd/p1" fails at the
    // second slash.
    if (request_path.size() < secret.size() + 2 || request_path[0] != '/') return std::nullopt;
    if (request_path.substr(1, secret.size()) != secret || request_path[secret.size() + 1] != '/') return std::nullopt;
    return std::string(request_path.substr(secret.size() + 1));
}

LoopbackRoute media_door_route(const LoopbackAddress& address) {
    LoopbackRoute route;
    route.methods = {"GET", "HEAD"};
    // Both lambdas copy the address, so the route may outlive the argument.
    route.admit = [address](const HttpRequestHead& head) { return refuse_stranger(head, address.secret, address.host); };
    route.answer = [address](const HttpRequestHead& head, std::string) {
        MediaFileResponse response =
            open_media_request(projects_root(), *media_request_of(head, address.secret, address.host));
        HttpAnswer answer{response.head.status, std::move(response.head.headers)};
        // The open file moves into the answer along with the span to send; nothing is read here.
        answer.file = std::move(response.file);
        answer.file_offset = response.offset;
        answer.file_length = response.length;
        return answer;
    };
    return route;
}

DoorDecision judge_door_request(const HttpRequestHead& head, std::string_view secret, std::string_view bound_host) {
    DoorDecision decision;
    const LoopbackRoute route = media_door_route(LoopbackAddress{std::string(bound_host), std::string(secret)});
    if (std::optional<HttpRefusal> refusal = judge_request_head(route, head)) {
        decision.refusal_status = refusal->status;
        decision.refusal = refusal->reason;
        decision.refusal_fields = std::move(refusal->fields);
        return decision;
    }
    // Dereferenced without a test: the route's admit step has accepted this head with the same
    // secret and host.
    decision.request = *media_request_of(head, secret, bound_host);
    decision.head_only = head.method == "HEAD";
    decision.keep_alive = head.keeps_alive();
    return decision;
}

}  // namespace vornel
