#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/http_request.h"
#include "base/loopback_server.h"
#include "core/projects/media_protocol.h"

namespace vornel {

// The loopback media door's admission rule: the request path must begin with "/<secret>/" and
// the Host header must name exactly the address the door is bound to. Returns the path the
// media handler gets ("/<id>/<file>", still percent-encoded), or nothing when the request is
// refused. Thread-safe.
std::optional<std::string> media_path_behind_door(std::string_view request_path, std::string_view host_header,
                                                  std::string_view secret, std::string_view bound_host);

// The door as a route of the loopback server at `address`: GET and HEAD without a body, behind
// the secret and the bound Host, answered by the media handler from the projects root of the
// moment, the body left in the file for the server to send a piece at a time.
LoopbackRoute media_door_route(const LoopbackAddress& address);

// What the door does with one request head, decided before any body byte or file is read.
struct DoorDecision {
    int refusal_status = 0;      // 0 when admitted; a refusal always closes the connection
    std::string_view refusal;    // for the log: what was wrong, never the path (it may hold the secret)
    HttpFields refusal_fields;   // e.g. Allow for 405
    MediaRequest request;        // admitted: what the media handler gets
    bool head_only = false;      // HEAD: the headers of the answer without its body
    bool keep_alive = false;     // admitted: the connection may carry another request
};

// The server's reading of a head for the door's route (see judge_request_head): only GET and
// HEAD without a body pass, then media_path_behind_door. A body (a Content-Length above 0 or
// any Transfer-Encoding) is refused rather than read. Several Range fields are joined into one
// list, which the media handler, like any multi-range header, ignores. Thread-safe.
DoorDecision judge_door_request(const HttpRequestHead& head, std::string_view secret, std::string_view bound_host);

}  // namespace vornel
