/*
 * Turns the recorder bar's choices into JSON and back, and keeps them in one small file. Loading
 * goes from the file's type through its size and version to recorder_choices_from_json; saving
 * sends the incoming text through that same reader before anything is written, so both directions
 * obey one set of rules. The readers return an error text at the first bad member, which loading
 * logs before it gives the defaults and saving returns to its caller.
 */
#include "core/recorder/recorder_choices.h"

#include <cerrno>
#include <limits>
#include <sys/stat.h>
#include <system_error>

#include "base/file_io.h"
#include "base/log.h"
#include "base/paths.h"
#include "core/recorder/capture_geometry.h"

namespace vornel::recorder {

namespace {

constexpr const char* kSchemaVersion = "schemaVersion";
constexpr std::string_view kNotSaved = "无法记住录制栏的选择: ";
// Source ids are short; device names are what the sound server shows, a line at most.
constexpr size_t kMaxIdBytes = 256;
constexpr size_t kMaxNameBytes = 1024;

// One table serves both directions: read_source looks up a kind by name, kind_name a name by kind.
// A new ChosenKind needs a row here, or it would be written as an empty text that read_source then
// refuses.
struct KindName {
    ChosenKind kind;
    std::string_view name;
};
constexpr KindName kKindNames[] = {
    {ChosenKind::Display, "display"}, {ChosenKind::Window, "window"}, {ChosenKind::Area, "area"}};

// The member's value; none when it is left out or null.
const Json* member(const Json& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

Result<bool> flag(const Json& object, const char* name, bool fallback) {
    const Json* value = member(object, name);
    if (!value) return fallback;
    if (!value->is_boolean()) return make_error(std::string(name) + " 不是布尔值");
    return value->get<bool>();
}

Result<std::string> short_text(const Json& object, const char* name, std::string_view what, size_t max_bytes) {
    const Json* value = member(object, name);
    if (!value || !value->is_string()) return make_error(std::string(what) + " 不是文本");
    const auto& text = value->get_ref<const std::string&>();
    // The limit counts bytes, not characters. With characters of 3 bytes in UTF-8, a device name
    // of 341 (1023 bytes) passes the limit of 1024 and one of 342 (1026 bytes) does not.
    if (text.empty() || text.size() > max_bytes)
        return make_error(std::string(what) + " 为空或超过 " + std::to_string(max_bytes) + " 字节");
    return text;
}

Result<uint32_t> pixels(const Json& area, const char* name) {
    const Json* value = member(area, name);
    // The parser keeps a negative number as signed and 1.0 as floating point, so both fail the
    // unsigned test. The range is compared at 64 bits before the cast below, which would turn
    // 4294967296 into 0.
    if (!value || !value->is_number_unsigned() || value->get<uint64_t>() > std::numeric_limits<uint32_t>::max())
        return make_error(std::string("source.area.") + name + " 不是 0 到 4294967295 的整数");
    return static_cast<uint32_t>(value->get<uint64_t>());
}

Result<CropRect> read_area(const Json& value) {
    if (!value.is_object()) return make_error("source.area 不是对象");
    // Braced: the members are read, and refused, in their order.
    const CropRect area{TRY(pixels(value, "x")), TRY(pixels(value, "y")), TRY(pixels(value, "width")),
                        TRY(pixels(value, "height"))};
    TRY(check_crop_size(area));
    return area;
}

Result<std::optional<ChosenSource>> read_source(const Json* value) {
    if (!value) return std::optional<ChosenSource>();
    if (!value->is_object()) return make_error("source 不是对象");
    const Json* kind_value = member(*value, "kind");
    const KindName* kind = nullptr;
    // A missing kind, or one that is not text, matches no row and ends in the same error as an
    // unknown name.
    for (const KindName& known : kKindNames)
        if (kind_value && *kind_value == known.name) kind = &known;
    if (!kind) return make_error("source.kind 不是 display、window 或 area");
    ChosenSource source{kind->kind, TRY(short_text(*value, "id", "source.id", kMaxIdBytes)), std::nullopt};
    // An area lies on a display; the id says which kind of source it names.
    const auto parsed = parse_source_id(source.id);
    const SourceKind wanted = source.kind == ChosenKind::Window ? SourceKind::Window : SourceKind::Display;
    // The kind and the id partly say the same thing, so they must agree: "area" with "window:5" is
    // refused, "area" with "display:1" passes.
    if (!parsed || parsed->kind != wanted) return make_error("source.id 与 source.kind 不符");
    const Json* area = member(*value, "area");
    if (source.kind == ChosenKind::Area) {
        if (!area) return make_error("source.area 缺失");
        source.area = TRY(read_area(*area));
    } else if (area) {
        // Refused rather than ignored, which keeps the rule that `area` is set exactly when the
        // kind is Area. A null area counts as none, and that is what recorder_choices_json writes.
        return make_error("只有框选区域带 source.area");
    }
    return std::optional<ChosenSource>(std::move(source));
}

Result<std::optional<ChosenMicrophone>> read_microphone(const Json* value) {
    if (!value) return std::optional<ChosenMicrophone>();
    if (!value->is_object()) return make_error("microphone 不是对象");
    return std::optional<ChosenMicrophone>(ChosenMicrophone{TRY(short_text(*value, "id", "microphone.id", kMaxIdBytes)),
                                                            TRY(short_text(*value, "name", "microphone.name", kMaxNameBytes))});
}

std::string_view kind_name(ChosenKind kind) {
    for (const KindName& known : kKindNames)
        if (known.kind == kind) return known.name;
    return "";
}

// The choices the file holds; none when there is no file.
Result<std::optional<RecorderChoices>> read_choices_file(const fs::path& path) {
    struct stat info {};
    // lstat looks at the entry itself, so a link fails the S_ISREG test below even when it points
    // to a regular file. Only ENOENT means that nothing was saved yet; another failure, such as
    // EACCES, is reported as a reason.
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::optional<RecorderChoices>();
        return make_error(errno_text(errno));
    }
    // A link, a folder or a device in the file's place is nothing the bar wrote.
    if (!S_ISREG(info.st_mode)) return make_error(kNotARegularFile);
    const std::string bytes = TRY(read_text_file(path, kMaxRecorderChoicesBytes));
    const Json json = TRY(parse_json(bytes));
    if (!json.is_object()) return make_error("不是 JSON 对象");
    const Json* version = member(json, kSchemaVersion);
    if (!version || !version->is_number_unsigned() || *version != kRecorderChoicesVersion)
        return make_error(std::string(kSchemaVersion) + " 不是 " + std::to_string(kRecorderChoicesVersion));
    return std::optional<RecorderChoices>(TRY(recorder_choices_from_json(json)));
}

}  // namespace

Result<RecorderChoices> recorder_choices_from_json(const Json& json) {
    if (!json.is_object()) return make_error("不是 JSON 对象");
    // Braces evaluate left to right, so of several bad members the first in this order gives the
    // error. The fallbacks true and false repeat the defaults in RecorderChoices and must stay
    // equal to them, or an empty object and an absent file would give different choices.
    return RecorderChoices{TRY(read_source(member(json, "source"))), TRY(flag(json, "systemAudio", true)),
                           TRY(read_microphone(member(json, "microphone"))), TRY(flag(json, "camera", false))};
}

// Absent choices are written as null instead of being left out; member() treats the two alike, so
// the result reads back as the same choices.
Json recorder_choices_json(const RecorderChoices& choices) {
    Json source = nullptr;
    if (const auto& chosen = choices.source) {
        Json area = nullptr;
        if (chosen->area) {
            const CropRect& a = *chosen->area;
            area = Json{{"x", a.x}, {"y", a.y}, {"width", a.width}, {"height", a.height}};
        }
        source = Json{{"kind", kind_name(chosen->kind)}, {"id", chosen->id}, {"area", std::move(area)}};
    }
    Json microphone = nullptr;
    if (const auto& chosen = choices.microphone) microphone = Json{{"id", chosen->id}, {"name", chosen->name}};
    return Json{{"source", std::move(source)},
                {"systemAudio", choices.system_audio},
                {"microphone", std::move(microphone)},
                {"camera", choices.camera}};
}

std::optional<fs::path> recorder_choices_path() {
    const auto folder = app_config_dir();
    if (!folder) return std::nullopt;
    return *folder / kRecorderChoicesFile;
}

RecorderChoices load_recorder_choices(const std::optional<fs::path>& path) {
    if (!path) return {};
    auto read = read_choices_file(*path);
    if (!read) {
        log::warn(targets::recorder, "录制栏的上次选择无法使用，改用默认选择",
                  {{"file", log::quoted(path->string())}, {"reason", log::quoted(read.error())}});
        return {};
    }
    // The inner optional is empty when there is no file, which gives the defaults without a
    // warning.
    return read->value_or(RecorderChoices{});
}

Status save_recorder_choices(const std::optional<fs::path>& path, std::string_view text) {
    if (!path) return prefixed(kNotSaved, "不知道用户配置文件夹在哪里（HOME 与 XDG_CONFIG_HOME 都未设置）");
    if (text.size() > kMaxRecorderChoicesBytes) return prefixed(kNotSaved, "内容过大");
    const auto json = parse_json(text);
    if (!json) return prefixed(kNotSaved, json.error());
    auto choices = recorder_choices_from_json(*json);
    if (!choices) return prefixed(kNotSaved, choices.error());
    Json file = Json{{kSchemaVersion, kRecorderChoicesVersion}};
    // The file is built from the parsed choices, not from `text`: unknown members are dropped and
    // left-out ones are written with their defaults. The version set above survives the update,
    // since recorder_choices_json has no member of that name.
    file.update(recorder_choices_json(*choices));
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return prefixed(kNotSaved, io_error_text(ec));
    if (Status saved = replace_file(*path, to_pretty_json(file)); !saved) return prefixed(kNotSaved, saved.error());
    return {};
}

}  // namespace vornel::recorder
