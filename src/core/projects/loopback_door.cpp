#include "core/projects/loopback_door.h"

#include <sys/random.h>

#include <array>
#include <cstdio>

namespace vornel {

std::string random_secret() {
    std::array<unsigned char, 16> bytes{};
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n > 0) filled += static_cast<size_t>(n);
    }
    std::string out;
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

std::optional<std::string> media_path_behind_door(std::string_view request_path, std::string_view host_header,
                                                  std::string_view secret, std::string_view bound_host) {
    if (secret.empty() || host_header != bound_host) return std::nullopt;
    if (request_path.size() < secret.size() + 2 || request_path[0] != '/') return std::nullopt;
    if (request_path.substr(1, secret.size()) != secret || request_path[secret.size() + 1] != '/') return std::nullopt;
    return std::string(request_path.substr(secret.size() + 1));
}

}  // namespace vornel
