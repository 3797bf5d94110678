// project.json as any program or person may have left it in a project folder.
#include <algorithm>
#include <charconv>

#include "core/projects/project_store.h"
#include "fuzz_support.h"

using namespace vornel;

namespace {

bool same(const ProjectManifest& a, const ProjectManifest& b) {
    const CaptureInfo& x = a.capture;
    const CaptureInfo& y = b.capture;
    return a.schema_version == b.schema_version && a.id == b.id && a.title == b.title && a.created_at == b.created_at &&
           x.fps == y.fps && x.width == y.width && x.height == y.height && x.duration_secs == y.duration_secs &&
           x.frames_encoded == y.frames_encoded && x.frames_dropped == y.frames_dropped &&
           x.has_cursor_track == y.has_cursor_track && x.has_audio == y.has_audio && x.has_camera == y.has_camera;
}

// Errors that end in " at line L column C" must name a line the text has.
void check_position(std::string_view error, std::string_view text) {
    constexpr std::string_view kAt = " at line ";
    const size_t at = error.rfind(kAt);
    if (at == std::string_view::npos) return;
    const std::string_view rest = error.substr(at + kAt.size());
    size_t line = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), line);
    if (ec != std::errc() || std::string_view(end, rest.data() + rest.size()).substr(0, 8) != " column ") return;
    FUZZ_CHECK(line >= 1 && line <= static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const auto manifest = parse_manifest(input);
    if (!manifest) {
        FUZZ_CHECK(!manifest.error().empty());
        check_position(manifest.error(), input);
        return 0;
    }
    // Whatever was read is written so that it reads back the same.
    const std::string written = serialize_manifest(*manifest);
    const auto again = parse_manifest(written);
    FUZZ_CHECK(again && same(*again, *manifest));
    FUZZ_CHECK(serialize_manifest(*again) == written);
    return 0;
}
