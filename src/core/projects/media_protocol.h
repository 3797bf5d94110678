#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_io.h"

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

// The largest body held in memory for a whole-file answer: past it, handle_media_request answers
// 413 and the file is read by ranges or through open_media_request, never cut.
inline constexpr uint64_t kMediaWholeFileCap = 16ull * 1024 * 1024;
inline constexpr uint64_t kMediaRangeCap = 8ull * 1024 * 1024;

// Maps "/<id>/<file>" (also "/<id>%2F<file>", "/localhost/…", "/media.localhost/…") to one
// regular file inside `projects_root` and answers it whole or by byte range, the body in memory:
// a whole file above kMediaWholeFileCap is 413 with no body. Never changes a file; keeps no
// state. Thread-safe.
MediaResponse handle_media_request(const std::filesystem::path& projects_root, const MediaRequest& request);

// The same answer with its body left in the file, `length` bytes from `offset`, for a server that
// sends a large body piece by piece instead of holding it whole: a whole file of any size is 200.
// Content-Length promises `length`: a file that shrinks meanwhile ends the body short. Thread-safe.
struct MediaFileResponse {
    MediaResponse head;  // status and headers exactly as handle_media_request gives them; no body
    UniqueFd file;       // open only when there is a body
    uint64_t offset = 0;
    uint64_t length = 0;
};
MediaFileResponse open_media_request(const std::filesystem::path& projects_root, const MediaRequest& request);

// "media://localhost/<id>/<file>", unchecked: the media handler validates when it is fetched.
std::string media_url(std::string_view id, std::string_view file);

// The path part of a "media://host/path?query" URL ("/" when it has none).
std::string media_url_path(std::string_view url);

}  // namespace vornel
