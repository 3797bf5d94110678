/*
 * Parses the head of an HTTP/1.x request from a buffer that may still be filling, and builds
 * response heads. No state is kept between calls, so the caller passes the buffer from its start
 * each time until the blank line has arrived. The request line is then checked first and the
 * fields one by one, and the first fault rejects the whole head with a status to answer. Lookups
 * on a parsed head ignore the case of names and treat repeated fields as one list.
 */
#include "base/http_request.h"

#include <algorithm>

#include "base/text.h"

namespace vornel {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kOptionalSpace = " \t";

// Spelled-out ranges keep the locale out of the decision.
bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char); }

// A visible ASCII character (RFC 5234's VCHAR): neither space nor a control byte.
bool is_visible_ascii_char(char c) { return c > 0x20 && c < 0x7F; }

// Visible ASCII, space, tab and bytes past ASCII: no other control byte, so no bare CR or LF.
bool is_field_value(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, bytes past ASCII are negative and would fail the comparison with
        // 0x20.
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
    });
}

bool same_name(std::string_view a, std::string_view b) { return a.size() == b.size() && ascii_upper(a) == ascii_upper(b); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "METHOD SP target SP HTTP/1.x", one space each. Returns 0 or the status to answer.
int parse_request_line(std::string_view line, HttpRequestHead& head) {
    const size_t first = line.find(' ');
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    // Fewer than two spaces leave second at npos, and a third is refused as well, so "GET /a b
    // HTTP/1.1" is a 400.
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return 400;
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (!is_token(method) || target.empty() || !std::all_of(target.begin(), target.end(), is_visible_ascii_char))
        return 400;
    // The length is tested first, which keeps the indexes in range. "HTTP/1.10" is malformed and
    // gets 400; "HTTP/2.0" is well formed and goes on to the 505.
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !is_digit(version[5]) || version[6] != '.' ||
        !is_digit(version[7]))
        return 400;
    if (version[5] != '1') return 505;
    head.method = method;
    head.target = target;
    head.minor_version = version[7] - '0';
    return 0;
}

HttpHeadParse invalid(int status) {
    HttpHeadParse parse;
    parse.state = HttpHeadParse::State::Invalid;
    parse.error_status = status;
    return parse;
}

std::string_view reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 413: return "Content Too Large";
        case 416: return "Range Not Satisfiable";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        // An unlisted status still gives a valid line, with nothing after the space that follows
        // the number.
        default: return "";
    }
}

}  // namespace

// Fields "a" and "b" of one name give "a, b". An absent field gives nullopt, a present but empty
// one an empty string.
std::optional<std::string> HttpRequestHead::field(std::string_view name) const {
    std::optional<std::string> joined;
    for (const auto& [key, value] : fields) {
        if (!same_name(key, name)) continue;
        if (joined) *joined += ", " + value;
        else joined = value;
    }
    return joined;
}

// Shows a repeat that field() hides by joining.
size_t HttpRequestHead::field_count(std::string_view name) const {
    return static_cast<size_t>(
        std::count_if(fields.begin(), fields.end(), [name](const auto& entry) { return same_name(entry.first, name); }));
}

bool HttpRequestHead::field_has_token(std::string_view name, std::string_view token) const {
    const std::optional<std::string> value = field(name);
    if (!value) return false;
    std::string_view rest = *value;
    while (!rest.empty()) {
        // npos is the largest size_t, so min turns "no comma" into the end of the text. For "a,b"
        // the first step removes two characters; the second is clamped to the one left.
        const size_t comma = std::min(rest.find(','), rest.size());
        // Whole elements are compared: "keep-alive, Close" has the token "close", "closed" does
        // not.
        if (same_name(trim(rest.substr(0, comma), kOptionalSpace), token)) return true;
        rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
    return false;
}

// HTTP/1.0 is never kept alive, even if the client asks for it.
bool HttpRequestHead::keeps_alive() const { return minor_version >= 1 && !field_has_token("Connection", "close"); }

HttpHeadParse parse_http_request_head(std::string_view bytes, size_t max_head_bytes) {
    size_t start = 0;
    while (bytes.substr(start, kLineEnd.size()) == kLineEnd) start += kLineEnd.size();
    const size_t end = bytes.find("\r\n\r\n", start);
    // Without a blank line the head is only incomplete, unless the buffer has already reached the
    // limit.
    if (end == std::string_view::npos) return bytes.size() >= max_head_bytes ? invalid(431) : HttpHeadParse{};
    // Counted from the start of the buffer, skipped empty lines included, so it is also where the
    // body begins. For "\r\nGET / HTTP/1.1\r\n\r\n", start is 2, end is 16 and the head takes 20
    // bytes.
    const size_t head_bytes = end + 2 * kLineEnd.size();
    // One read can bring both the blank line and too many bytes, so the limit is tested here too.
    if (head_bytes > max_head_bytes) return invalid(431);

    HttpHeadParse parse;
    // Keeps the last line's own CRLF, so each search for a line end below succeeds.
    std::string_view lines = bytes.substr(start, end + kLineEnd.size() - start);
    const size_t request_line_end = lines.find(kLineEnd);
    if (const int status = parse_request_line(lines.substr(0, request_line_end), parse.head); status != 0)
        return invalid(status);
    lines.remove_prefix(request_line_end + kLineEnd.size());
    while (!lines.empty()) {
        const size_t line_end = lines.find(kLineEnd);
        const std::string_view line = lines.substr(0, line_end);
        lines.remove_prefix(line_end + kLineEnd.size());
        // A name is a token, so this also refuses folded lines and space before the colon.
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return invalid(400);
        const std::string_view value = trim(line.substr(colon + 1), kOptionalSpace);
        if (!is_field_value(value)) return invalid(400);
        parse.head.fields.emplace_back(line.substr(0, colon), value);
    }
    parse.state = HttpHeadParse::State::Complete;
    parse.head_bytes = head_bytes;
    return parse;
}

// Adds no fields of its own; a length or connection field has to be in fields.
std::string http_response_head(int status, const HttpFields& fields) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
    for (const auto& [name, value] : fields) head += name + ": " + value + "\r\n";
    head += kLineEnd;
    return head;
}

}  // namespace vornel
