/*
 * Maps a media path to a file under the projects root and answers with the whole file or one byte
 * range. The path is decoded, split into project and file name, checked and resolved through links
 * before the file is opened. The result is a plan: status, headers, open descriptor, offset and
 * length. handle_media_request reads that plan into memory, with a size cap for whole files, while
 * open_media_request hands the descriptor to its caller. Both log the final status.
 */
#include "core/projects/media_protocol.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "base/content_type.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"

namespace vornel {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxSegmentBytes = 128;

// ---- mapping the path to a file -------------------------------------------------------------

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" without two hex digits after it is kept as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Decodes in a single pass: "a%20b" becomes "a b", while "%2541" becomes "%41" and is not
        // decoded again. A "%4" at the end has too few characters and stays.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Removes the prefix as often as it repeats. The prefix must not be empty, or the loop would never
// end.
void strip_leading(std::string_view& text, std::string_view prefix) {
    while (text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
}

bool is_segment_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

bool is_valid_segment(std::string_view segment) {
    // "screen.mp4" passes; ".hidden", "a..b" and names with spaces or non-ASCII letters do not. No
    // slash can pass, so a segment stays one path component.
    return !segment.empty() && segment.size() <= kMaxSegmentBytes && segment.front() != '.' &&
           segment.find("..") == std::string_view::npos && std::all_of(segment.begin(), segment.end(), is_segment_char);
}

// ---- the Range header ------------------------------------------------------------------------

// Header bytes a client may send as text: visible ASCII, space and tab.
bool is_visible_ascii_or_blank(std::string_view text) {
    // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above
    // 0x7E.
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; });
}

std::optional<uint64_t> parse_u64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return parse_whole_number<uint64_t>(text);
}

struct ByteRange {
    uint64_t start = 0;
    uint64_t end = 0;  // inclusive, before clamping to the file
};

// Nothing when the header is to be ignored and the whole file answered.
std::optional<ByteRange> parse_range(const std::optional<std::string>& header, uint64_t size) {
    // Unusable headers are ignored, not refused, so the client gets the whole file with 200. The
    // unit is matched in exact case.
    if (!header || !is_visible_ascii_or_blank(*header)) return std::nullopt;
    std::string_view value = *header;
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    constexpr std::string_view kUnit = "bytes=";
    if (value.substr(0, kUnit.size()) != kUnit) return std::nullopt;
    value.remove_prefix(kUnit.size());
    const size_t dash = value.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view first = value.substr(0, dash);
    const std::string_view second = value.substr(dash + 1);

    // The suffix form counts from the end: "bytes=-500" on 2000 bytes gives 1500 to 1999, and on
    // 300 bytes gives 0 to 299.
    if (first.empty()) {
        if (second.empty()) return std::nullopt;
        const auto suffix = parse_u64(second);
        if (!suffix || *suffix == 0) return std::nullopt;
        return ByteRange{*suffix > size ? 0 : size - *suffix, size == 0 ? 0 : size - 1};
    }
    const auto start = parse_u64(first);
    if (!start) return std::nullopt;
    // An open end is stored as the largest number; answer_file clamps it to the last byte.
    if (second.empty()) return ByteRange{*start, std::numeric_limits<uint64_t>::max()};
    const auto end = parse_u64(second);
    // A reversed range such as "bytes=5-2" is ignored, whereas a start past the end of the file
    // leads to 416.
    if (!end || *end < *start) return std::nullopt;
    return ByteRange{*start, *end};
}

// ---- answers ------------------------------------------------------------------------------

using Headers = std::vector<std::pair<std::string, std::string>>;

Headers access_control_headers() {
    // A page of another origin can read the length and range headers only when they are exposed by
    // name.
    return {{"Access-Control-Allow-Origin", "*"},
            {"Access-Control-Expose-Headers", "Content-Length, Content-Range, Accept-Ranges"}};
}

MediaResponse bare(int status) { return MediaResponse{status, {}, {}}; }

MediaResponse with_access_control(int status) { return MediaResponse{status, access_control_headers(), {}}; }

// The empty descriptor tells callers that there is no file to read or send.
MediaFileResponse without_body(MediaResponse head) { return MediaFileResponse{std::move(head), UniqueFd(), 0, 0}; }

// Fills `buffer` from `offset` until it is full or the file ends; false on a read error.
bool read_fully(int fd, uint64_t offset, std::string& buffer, size_t& bytes_read) {
    bytes_read = 0;
    while (bytes_read < buffer.size()) {
        // pread takes its own offset and leaves the descriptor's position alone. It may return
        // fewer bytes than asked, hence the loop.
        const ssize_t n = ::pread(fd, buffer.data() + bytes_read, buffer.size() - bytes_read,
                                  static_cast<off_t>(offset + bytes_read));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // The file ended early, for instance because it shrank after its size was taken. That
        // counts as success, with bytes_read below the buffer's size.
        if (n == 0) break;
        bytes_read += static_cast<size_t>(n);
    }
    return true;
}

MediaFileResponse answer_file(const fs::path& file, std::string_view content_type,
                              const std::optional<std::string>& range) {
    // Non-blocking so that a FIFO swapped in after the regular-file check cannot stall the request.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    // Type and size come from the open descriptor, not the path, so they describe the very file
    // that will be read even if the name is replaced meanwhile.
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return without_body(with_access_control(404));
    const uint64_t size = static_cast<uint64_t>(info.st_size);

    const std::optional<ByteRange> asked = parse_range(range, size);
    uint64_t offset = 0;
    uint64_t length = size;
    if (asked) {
        const uint64_t last = size == 0 ? 0 : size - 1;
        const uint64_t end = std::min(asked->end, last);
        // On 1000 bytes, "bytes=900-5000" is clamped to 900 to 999, while "bytes=1000-" has
        // nothing to give and gets 416. An empty file has no satisfiable range.
        if (asked->start >= size || asked->start > end) {
            MediaResponse response = with_access_control(416);
            response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            return without_body(std::move(response));
        }
        offset = asked->start;
        // Both ends are inclusive, hence the 1. A longer range is shortened to the cap, and
        // Content-Range below states the shorter span, so the client can ask for the rest.
        length = std::min(end - asked->start + 1, kMediaRangeCap);
    }

    MediaResponse response = with_access_control(asked ? 206 : 200);
    response.headers.emplace_back("Accept-Ranges", "bytes");
    response.headers.emplace_back("Content-Type", std::string(content_type));
    response.headers.emplace_back("Content-Length", std::to_string(length));
    response.headers.emplace_back("Cache-Control", "no-store");
    if (asked) {
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                           std::to_string(offset + length - 1) + "/" +
                                                           std::to_string(size));
    }
    return MediaFileResponse{std::move(response), std::move(fd), offset, length};
}

MediaFileResponse answer(const fs::path& projects_root, const MediaRequest& request) {
    const std::string decoded = percent_decode(request.path);
    // Sanitizing changes only text that is not valid UTF-8, so a difference means the decoded path
    // is malformed.
    if (sanitize_utf8(decoded) != decoded) return without_body(bare(400));

    std::string_view rest = decoded;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    // Some callers pass the host as part of the path: "/localhost/p1/screen.mp4" is reduced to
    // "p1/screen.mp4".
    strip_leading(rest, "localhost/");
    strip_leading(rest, "media.localhost/");

    // Exactly one slash must remain, between project and file. It is sought after decoding, so an
    // encoded "%2F" counts as a separator too.
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos)
        return without_body(bare(404));
    const std::string_view id = rest.substr(0, slash);
    const std::string_view file_name = rest.substr(slash + 1);
    if (!is_valid_segment(id) || !is_valid_segment(file_name)) return without_body(bare(400));

    std::error_code ec;
    // canonical follows links and fails on a missing file, which gives the 404. The root is
    // resolved the same way, since a root reached through a link would otherwise not match its own
    // files.
    const fs::path candidate = fs::canonical(projects_root / id / file_name, ec);
    if (ec) return without_body(bare(404));
    fs::path root = fs::canonical(projects_root, ec);
    if (ec) root = projects_root;
    // Must follow the resolution: a link inside a project that leads out of the root has a
    // harmless name and shows only in its resolved path.
    if (!is_within(candidate, root)) return without_body(bare(403));
    if (!fs::is_regular_file(candidate, ec)) return without_body(bare(404));

    // The content type follows the name requested, not the name of a link's target.
    return answer_file(candidate, content_type_for(file_name, ContentTypes::Media), request.range);
}

void log_request(const MediaRequest& request, int status) {
    const std::string status_text = std::to_string(status);
    // A range with other bytes is left out of the log entry; the request itself is still logged.
    if (request.range && is_visible_ascii_or_blank(*request.range)) {
        log::info(targets::projects_media, "media:// 请求",
                  {{"path", log::quoted(request.path)}, {"range", log::quoted(*request.range)}, {"status", status_text}});
    } else {
        log::info(targets::projects_media, "media:// 请求",
                  {{"path", log::quoted(request.path)}, {"status", status_text}});
    }
}

// Length of the "media" in "media:…": a letter, then letters, digits, "+", "-" and ".", ending at a
// ":" ahead of any "/", "?" or "#". 0 when the text has no scheme and is already a path.
size_t scheme_length(std::string_view url) {
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > url.find_first_of("/?#")) return 0;
    if (!std::isalpha(static_cast<unsigned char>(url[0]))) return 0;
    for (char c : url.substr(0, colon))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return 0;
    return colon;
}

}  // namespace

const std::string* MediaResponse::header(std::string_view name) const {
    // Names are compared in exact case and the first match wins. The pointer refers into `headers`
    // and is valid only while they stay unchanged.
    for (const auto& [key, value] : headers)
        if (key == name) return &value;
    return nullptr;
}

MediaResponse handle_media_request(const fs::path& projects_root, const MediaRequest& request) {
    MediaFileResponse planned = answer(projects_root, request);
    MediaResponse response = std::move(planned.head);
    // Only whole-file answers can hit this limit; ranges were already cut to their own cap in
    // answer_file.
    if (planned.file && response.status == 200 && planned.length > kMediaWholeFileCap) {
        // Too large to hold whole; a cut body under 200 would pass for the whole file.
        response = with_access_control(413);
    } else if (planned.file) {
        std::string body(static_cast<size_t>(planned.length), '\0');
        size_t bytes_read = 0;
        if (read_fully(planned.file.get(), planned.offset, body, bytes_read)) {
            body.resize(bytes_read);
            // Content-Length was set from the size at opening, so it is corrected here to the
            // bytes actually read.
            for (auto& [name, value] : response.headers)
                if (name == "Content-Length") value = std::to_string(bytes_read);
            response.body = std::move(body);
        } else {
            // A failed read drops the partial body and the file headers together.
            response = with_access_control(500);
        }
    }
    // Logged last, so that a 413 or 500 decided above is what the log shows.
    log_request(request, response.status);
    return response;
}

MediaFileResponse open_media_request(const fs::path& projects_root, const MediaRequest& request) {
    // No whole-file cap here, since the body is not loaded into memory. The status is logged
    // before the caller reads any of the file.
    MediaFileResponse response = answer(projects_root, request);
    log_request(request, response.head.status);
    return response;
}

// The parts are joined as given, without percent-encoding.
std::string media_url(std::string_view id, std::string_view file) {
    return "media://localhost/" + std::string(id) + "/" + std::string(file);
}

std::string media_url_path(std::string_view url) {
    if (const size_t scheme = scheme_length(url); scheme > 0) {
        url.remove_prefix(scheme + 1);
        if (url.substr(0, 2) == "//") {
            url.remove_prefix(2);
            // A URL that ends with the host has no delimiter; the min then removes all the rest,
            // and the result is "/".
            url.remove_prefix(std::min(url.find_first_of("/?#"), url.size()));
        }
    }
    url = url.substr(0, url.find_first_of("?#"));
    return url.empty() ? "/" : std::string(url);
}

}  // namespace vornel
