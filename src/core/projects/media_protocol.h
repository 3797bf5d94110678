#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vornel {

// One request for a project file: the URL path as received (still percent-encoded) and the raw
// bytes of the Range header, if any.
struct MediaRequest {
    std::string path;
    std::optional<std::string> range;
};

struct MediaResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
    std::string body;

    const std::string* header(std::string_view name) const;
};

inline constexpr uint64_t kMediaWholeFileCap = 16ull * 1024 * 1024;
inline constexpr uint64_t kMediaRangeCap = 8ull * 1024 * 1024;

// Maps "/<id>/<file>" (also "/<id>%2F<file>", "/localhost/…", "/media.localhost/…") to one
// regular file inside `projects_root` and answers it whole or by byte range. Never changes a
// file; keeps no state. Thread-safe.
MediaResponse handle_media_request(const std::filesystem::path& projects_root, const MediaRequest& request);

// "media://localhost/<id>/<file>", unchecked: the media handler validates when it is fetched.
std::string media_url(std::string_view id, std::string_view file);

// The path part of a "media://host/path?query" URL ("/" when it has none).
std::string media_url_path(std::string_view url);

}  // namespace vornel
