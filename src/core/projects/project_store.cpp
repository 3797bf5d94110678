#include "core/projects/project_store.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "base/file_io.h"
#include "base/paths.h"
#include "base/random.h"
#include "base/text.h"
#include "core/projects/file_names.h"

namespace vornel {

namespace {

// ---- ids and folders ----------------------------------------------------------------------

std::tm local_tm(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::string format_tm(const std::tm& tm, const char* format) {
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

// ---- manifest parsing -----------------------------------------------------------------------

struct TextPosition {
    size_t line = 1;
    size_t column = 1;
};

TextPosition position_at(std::string_view text, size_t offset) {
    TextPosition pos;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++pos.line;
            pos.column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++pos.column;
        }
    }
    return pos;
}

// " at line L column C" naming the last character before `offset`, where parsing stopped.
std::string at_position(std::string_view text, size_t offset) {
    const TextPosition pos = position_at(text, offset == 0 ? 0 : offset - 1);
    return " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

// Only the members a manifest is made of are kept: an object with many others stays cheap.
bool is_manifest_member(std::string_view name) {
    for (const char* member : manifest_members::kAll)
        if (name == member) return true;
    return false;
}

// The parser's complaint in the manifest's words.
std::string parser_error_text(const Json::exception& e, std::string_view text) {
    const std::string what = e.what();
    if (const auto* syntax = dynamic_cast<const Json::parse_error*>(&e)) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..." →
        // "syntax error ... at line 1 column 2"
        const size_t colon = what.find(": ");
        const std::string detail = colon == std::string::npos ? what : what.substr(colon + 2);
        return detail + at_position(text, syntax->byte);
    }
    // A number out of range: "[json.exception.out_of_range.406] number overflow parsing '1e400'".
    const size_t bracket = what.find("] ");
    return bracket == std::string::npos ? what : what.substr(bracket + 2);
}

// The manifest's text for the parser, telling how far the parser has read: when the parser
// reports a member name or the end of an object, that is just past its closing quote or brace.
class ReadingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    ReadingIterator(const char* at, const char** read_to) : m_at(at), m_read_to(read_to) {}
    reference operator*() const { return *m_at; }
    ReadingIterator& operator++() {
        *m_read_to = ++m_at;
        return *this;
    }
    ReadingIterator operator++(int) {
        ReadingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const ReadingIterator& other) const { return m_at == other.m_at; }

private:
    const char* m_at;
    const char** m_read_to;
};

// Reads the manifest's text in one pass of the parser. It keeps only what the manifest is made
// of: the top-level members and those of the top-level "capture" object, with where each of
// these two objects ends; any other object or array is kept as an empty one, whose kind is all
// an error names. Along the way it notes the first member given twice in any object, and where
// parsing stopped. A member name given twice is reported only when the whole text parsed, as
// a syntax error anywhere takes precedence.
class ManifestReader : public nlohmann::json_sax<Json> {
public:
    Json root;
    Json capture = Json::object();  // the members of root's "capture" when it is an object
    size_t root_end = 0;
    size_t capture_end = 0;
    std::optional<std::pair<std::string, size_t>> duplicate;  // (name, offset past it)
    std::optional<std::string> failure;                       // where and why parsing stopped

    explicit ManifestReader(std::string_view text) : m_text(text), m_read_to(text.data()) {}
    ReadingIterator text_begin() { return {m_text.data(), &m_read_to}; }
    ReadingIterator text_end() { return {m_text.data() + m_text.size(), &m_read_to}; }

    bool null() override { return keep(Json(nullptr)); }
    bool boolean(bool value) override { return keep(Json(value)); }
    bool number_integer(number_integer_t value) override { return keep(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return keep(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return keep(Json(value)); }
    bool string(string_t& value) override { return keep(Json(std::move(value))); }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool end_object() override {
        if (m_open.back().members == &root) root_end = read();
        if (m_open.back().members == &capture) capture_end = read();
        m_open.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override {
        m_open.pop_back();
        return true;
    }
    bool key(string_t& name) override {
        Open& object = m_open.back();
        if (!object.names.insert(name).second && !duplicate) duplicate = {name, read()};
        object.key = name;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        failure = parser_error_text(e, m_text);
        return false;
    }

private:
    // An object or array being read; `members` is where a kept object's members go.
    struct Open {
        Json* members = nullptr;
        std::string key;
        std::unordered_set<std::string> names;
    };

    size_t read() const { return static_cast<size_t>(m_read_to - m_text.data()); }

    // The value of the member being read, when its object is kept; or the whole text's value.
    bool keep(Json value) {
        if (m_open.empty()) {
            root = std::move(value);
        } else if (Json* members = m_open.back().members; members && is_manifest_member(m_open.back().key)) {
            (*members)[m_open.back().key] = std::move(value);
        }
        return true;
    }
    bool open(Json empty) {
        const bool is_object = empty.is_object();
        Json* members = nullptr;
        if (is_object && m_open.empty()) members = &root;
        else if (is_object && m_open.size() == 1 && m_open.back().members == &root &&
                 m_open.back().key == manifest_members::kCapture) members = &capture;
        keep(std::move(empty));
        m_open.push_back({members, {}, {}});
        return true;
    }

    std::string_view m_text;
    const char* m_read_to;
    std::vector<Open> m_open;
};

std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::string: return "string " + v.dump();
        case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
        case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

// Reads one object's members; errors carry the position where that object ends, counted only
// for an error, as counting walks the text from its start.
class ObjectReader {
public:
    ObjectReader(const Json& object, std::string_view text, size_t end) : m_object(object), m_text(text), m_end(end) {}

    const Json* find(const char* name) const {
        auto it = m_object.find(name);
        return it == m_object.end() ? nullptr : &*it;
    }
    Result<const Json*> require(const char* name) const {
        if (const Json* v = find(name)) return v;
        return make_error(std::string("missing field `") + name + "`" + position());
    }
    Error invalid(const Json& v, const char* expected) const {
        return make_error("invalid type: " + describe(v) + ", expected " + expected + position());
    }

    // `when_absent`: the value of a member that older manifests do not have.
    template <class Unsigned>
    Result<Unsigned> unsigned_number(const char* name, const char* type_name,
                                     std::optional<Unsigned> when_absent = std::nullopt) const {
        if (when_absent && !find(name)) return *when_absent;
        const Json& j = *TRY(require(name));
        if (j.is_number_unsigned()) {
            const auto n = j.get<uint64_t>();
            if (n > std::numeric_limits<Unsigned>::max())
                return make_error("invalid value: integer `" + j.dump() + "`, expected " + type_name + position());
            return static_cast<Unsigned>(n);
        }
        if (j.is_number_integer())
            return make_error("invalid value: integer `" + j.dump() + "`, expected " + type_name + position());
        return invalid(j, type_name);
    }
    Result<double> float_number(const char* name) const {
        const Json* v = TRY(require(name));
        if (!v->is_number()) return invalid(*v, "f64");
        return v->get<double>();
    }
    // A view into the object: a title of a megabyte is not copied to be cut to 80 characters.
    Result<std::string_view> text(const char* name) const {
        const Json* v = TRY(require(name));
        if (!v->is_string()) return invalid(*v, "a string");
        return std::string_view(v->get_ref<const std::string&>());
    }
    Result<bool> flag(const char* name, std::optional<bool> when_absent = std::nullopt) const {
        const Json* v = find(name);
        if (!v && when_absent) return *when_absent;
        if (!v) return make_error(std::string("missing field `") + name + "`" + position());
        if (!v->is_boolean()) return invalid(*v, "a boolean");
        return v->get<bool>();
    }

private:
    std::string position() const { return at_position(m_text, m_end); }

    const Json& m_object;
    std::string_view m_text;
    size_t m_end;
};

}  // namespace

bool is_valid_project_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::optional<fs::path> resolve_project_dir_in(const fs::path& root, std::string_view id) {
    if (!is_valid_project_id(id)) return std::nullopt;
    fs::path dir = root / std::string(id);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

std::optional<fs::path> resolve_project_dir(std::string_view id) {
    return resolve_project_dir_in(projects_root(), id);
}

Status check_projects_root(const fs::path& root) {
    struct stat info {};
    if (::stat(root.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return {};
        return make_error("项目文件夹 " + root.string() + " 不是文件夹，请把它移走或改名后重试");
    }
    const int err = errno;
    struct stat link {};
    if (err == ENOENT && ::lstat(root.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        return make_error("项目文件夹 " + root.string() + " 是指向不存在位置的链接，请修复或删除这个链接后重试");
    if (err == ENOENT) return {};
    return make_error("无法访问项目文件夹 " + root.string() + ": " + errno_text(err));
}

Result<std::pair<std::string, fs::path>> create_project_dir_in(const fs::path& root) {
    TRY(check_projects_root(root));
    const auto made = [&](const std::string& id) -> Result<bool> {
        if (::mkdir((root / id).c_str(), 0777) == 0) return true;
        if (errno == EEXIST) return false;
        return make_error("无法新建项目文件夹 " + (root / id).string() + ": " + errno_text(errno));
    };
    const std::string date = local_date(std::chrono::system_clock::now());
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::string id = date + "-" + random_hex(3);
        if (TRY(made(id))) return std::pair{id, root / id};
    }
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    std::string id = "project-" + std::to_string(secs < 0 ? 0 : secs);
    if (!TRY(made(id)) && !fs::is_directory(root / id)) return make_error("无法新建项目文件夹 " + (root / id).string());
    return std::pair{id, root / id};
}

Result<ProjectLock> lock_project_folder(const fs::path& dir) {
    UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        if (errno == ENOENT) return make_error(std::string(kProjectNotFound));
        if (errno == ELOOP || errno == ENOTDIR) return make_error(std::string(kLinkedProjectFolder));
        return make_error(errno_text(errno));
    }
    while (::flock(folder.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return make_error(errno_text(errno));
    }
    // A delete that held the lock before us moved the folder out of the library.
    struct stat held {}, named {};
    if (::fstat(folder.get(), &held) != 0 || ::lstat(dir.c_str(), &named) != 0 || !same_file(held, named))
        return make_error(std::string(kProjectNotFound));
    return ProjectLock(std::move(folder));
}

Result<std::pair<std::string, fs::path>> create_project_dir() { return create_project_dir_in(projects_root()); }

double duration_from_frames(uint64_t frames, uint32_t fps) {
    return static_cast<double>(frames) / static_cast<double>(fps == 0 ? 1 : fps);
}

Json manifest_json(const ProjectManifest& m) {
    using namespace manifest_members;
    Json capture = Json::object();
    capture[kFps] = m.capture.fps;
    capture[kWidth] = m.capture.width;
    capture[kHeight] = m.capture.height;
    // nlohmann writes the shortest round-trip form with ".0" and non-finite values as null.
    capture[kDurationSecs] = m.capture.duration_secs;
    capture[kFramesEncoded] = m.capture.frames_encoded;
    capture[kFramesDropped] = m.capture.frames_dropped;
    capture[kFramesRepeated] = m.capture.frames_repeated;
    capture[kHasCursorTrack] = m.capture.has_cursor_track;
    capture[kHasAudio] = m.capture.has_audio;
    capture[kHasCamera] = m.capture.has_camera;
    if (m.capture.pointer_in_picture) capture[kPointerInPicture] = true;
    Json root = Json::object();
    root[kSchemaVersion] = m.schema_version;
    root[kId] = m.id;
    root[kTitle] = m.title;
    root[kCreatedAt] = m.created_at;
    root[kCapture] = std::move(capture);
    return root;
}

std::string serialize_manifest(const ProjectManifest& m) { return to_pretty_json(manifest_json(m)); }

Result<ProjectManifest> parse_manifest(std::string_view file_text) {
    // Valid JSON whose strings hold what no UTF-8 text can (invalid bytes, a lone surrogate's
    // escape) is read with U+FFFD in their place: a damaged title must not hide the project.
    const std::string repaired = replace_lone_surrogate_escapes(sanitize_utf8(file_text));
    const std::string_view text = repaired;
    // A manifest is three levels deep; anything far deeper is refused first, whatever else is wrong.
    if (json_depth(text) > kMaxJsonDepth)
        return make_error("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    ManifestReader reader(text);
    Json::sax_parse(reader.text_begin(), reader.text_end(), &reader);
    if (reader.failure) return make_error(*reader.failure);
    if (reader.duplicate) {
        const auto& [name, offset] = *reader.duplicate;
        return make_error("duplicate field `" + name + "`" + at_position(text, offset));
    }

    const Json& root = reader.root;
    if (!root.is_object()) {
        const size_t end = text.find_last_not_of(" \t\r\n");
        return make_error("invalid type: " + describe(root) + ", expected struct ProjectManifest" +
                          at_position(text, end == std::string_view::npos ? 0 : end + 1));
    }
    // Each object's errors are reported where that object ends.
    ObjectReader top(root, text, reader.root_end);

    using namespace manifest_members;
    ProjectManifest m;
    m.schema_version = TRY(top.unsigned_number<uint32_t>(kSchemaVersion, "u32"));
    m.id = TRY(top.text(kId));
    m.title = capped_title(TRY(top.text(kTitle)));
    m.created_at = TRY(top.text(kCreatedAt));
    const Json* capture_json = TRY(top.require(kCapture));
    if (!capture_json->is_object()) return top.invalid(*capture_json, "struct CaptureInfo");

    ObjectReader cap(reader.capture, text, reader.capture_end);
    m.capture.fps = TRY(cap.unsigned_number<uint32_t>(kFps, "u32"));
    m.capture.width = TRY(cap.unsigned_number<uint32_t>(kWidth, "u32"));
    m.capture.height = TRY(cap.unsigned_number<uint32_t>(kHeight, "u32"));
    m.capture.duration_secs = TRY(cap.float_number(kDurationSecs));
    m.capture.frames_encoded = TRY(cap.unsigned_number<uint64_t>(kFramesEncoded, "u64"));
    m.capture.frames_dropped = TRY(cap.unsigned_number<uint64_t>(kFramesDropped, "u64"));
    m.capture.frames_repeated = TRY(cap.unsigned_number<uint64_t>(kFramesRepeated, "u64", 0));
    m.capture.has_cursor_track = TRY(cap.flag(kHasCursorTrack));
    m.capture.has_audio = TRY(cap.flag(kHasAudio, false));
    m.capture.has_camera = TRY(cap.flag(kHasCamera, false));
    m.capture.pointer_in_picture = TRY(cap.flag(kPointerInPicture, false));
    return m;
}

Status write_manifest(const fs::path& manifest_path, const ProjectManifest& manifest) {
    return replace_file(manifest_path, serialize_manifest(manifest));
}

Result<ProjectManifest> read_manifest(const fs::path& manifest_path) {
    return parse_manifest(TRY(read_text_file(manifest_path, kMaxManifestBytes)));
}

std::string local_date(std::chrono::system_clock::time_point when) { return format_tm(local_tm(when), "%Y-%m-%d"); }

std::string local_date_minutes(std::chrono::system_clock::time_point when) {
    return format_tm(local_tm(when), "%Y-%m-%d %H:%M");
}

std::string local_time_stamp(std::chrono::system_clock::time_point when) {
    return format_tm(local_tm(when), "%Y%m%d-%H%M%S");
}

std::string rfc3339_local(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const std::tm tm = local_tm(when);
    std::string out = format_tm(tm, "%Y-%m-%dT%H:%M:%S");
    const auto since_epoch = duration_cast<nanoseconds>(when.time_since_epoch()).count();
    long long nanos = since_epoch % 1000000000LL;
    if (nanos < 0) nanos += 1000000000LL;
    if (nanos != 0) {
        char frac[16];
        if (nanos % 1000000 == 0) std::snprintf(frac, sizeof frac, ".%03lld", nanos / 1000000);
        else if (nanos % 1000 == 0) std::snprintf(frac, sizeof frac, ".%06lld", nanos / 1000);
        else std::snprintf(frac, sizeof frac, ".%09lld", nanos);
        out += frac;
    }
    const long offset_min = tm.tm_gmtoff / 60;
    const int offset_abs = static_cast<int>(std::labs(offset_min) % (24 * 60));
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset_min < 0 ? '-' : '+', offset_abs / 60, offset_abs % 60);
    out += zone;
    return out;
}

}  // namespace vornel
