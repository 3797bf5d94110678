#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vornel {

// A fresh secret of 128 random bits from the kernel, as 32 lowercase hex digits.
std::string random_secret();

// The loopback media door's admission rule: the request path must begin with "/<secret>/" and
// the Host header must name exactly the address the door is bound to. Returns the path the
// media handler gets ("/<id>/<file>", still percent-encoded), or nothing when the request is
// refused. Thread-safe.
std::optional<std::string> media_path_behind_door(std::string_view request_path, std::string_view host_header,
                                                  std::string_view secret, std::string_view bound_host);

}  // namespace vornel
