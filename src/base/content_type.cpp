/*
 * Chooses a Content-Type by searching a small table for the file name's extension, where rows
 * marked Web count only if the caller allows them.
 */
#include "base/content_type.h"

#include "base/text.h"

namespace vornel {

namespace {

enum class Kind { Media, Web };

struct KnownType {
    std::string_view extension;
    std::string_view type;
    Kind kind;
};

constexpr KnownType kKnownTypes[] = {
    {"mp4", "video/mp4", Kind::Media},
    {"m4v", "video/mp4", Kind::Media},
    {"webm", "video/webm", Kind::Media},
    {"jpg", "image/jpeg", Kind::Media},
    {"jpeg", "image/jpeg", Kind::Media},
    {"png", "image/png", Kind::Media},
    {"json", "application/json", Kind::Media},
    {"html", "text/html; charset=utf-8", Kind::Web},
    {"js", "text/javascript; charset=utf-8", Kind::Web},
    {"mjs", "text/javascript; charset=utf-8", Kind::Web},
    {"css", "text/css; charset=utf-8", Kind::Web},
    {"svg", "image/svg+xml", Kind::Web},
    {"woff2", "font/woff2", Kind::Web},
};

}  // namespace

std::string_view content_type_for(std::string_view path, ContentTypes types) {
    // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole path is the name.
    const std::string_view name = path.substr(path.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension: ".mp4" gets the fallback type,
    // "a.b.mp4" is video.
    if (dot != std::string_view::npos && dot > 0) {
        const std::string extension = ascii_upper(name.substr(dot + 1));
        for (const KnownType& known : kKnownTypes) {
            const bool named = known.kind == Kind::Media || types == ContentTypes::MediaAndWeb;
            // With ContentTypes::Media, "page.html" matches no permitted row and gets the
            // fallback.
            if (named && ascii_upper(known.extension) == extension) return known.type;
        }
    }
    return "application/octet-stream";
}

}  // namespace vornel
