/*
 * Runs one table of paths through content_type_for twice, once for each ContentTypes value. Pages,
 * scripts, styles, SVG and fonts get their own type only with MediaAndWeb; raster images, JSON and
 * video get it with both, and the rest falls back to kBytes.
 */
#include <gtest/gtest.h>

#include "base/content_type.h"

namespace vornel {
namespace {

TEST(ContentType, PagesGetWebTypesAndProjectFilesOnlyMediaTypes) {
    struct Case {
        const char* path;
        const char* page;   // ContentTypes::MediaAndWeb
        const char* media;  // ContentTypes::Media
    };
    constexpr const char* kBytes = "application/octet-stream";
    // The last rows pin what counts as an extension: the final suffix of the last path component,
    // in either case. So "archive.json.gz" is judged by "gz", and a leading or trailing dot gives
    // none.
    const Case cases[] = {
        {"/index.html", "text/html; charset=utf-8", kBytes},
        {"/assets/main-1a2b.js", "text/javascript; charset=utf-8", kBytes},
        {"/assets/worker.mjs", "text/javascript; charset=utf-8", kBytes},
        {"/assets/style.css", "text/css; charset=utf-8", kBytes},
        {"/icon.svg", "image/svg+xml", kBytes},
        {"/font.woff2", "font/woff2", kBytes},
        {"/icon.png", "image/png", "image/png"},
        {"project.json", "application/json", "application/json"},
        {"screen.mp4", "video/mp4", "video/mp4"},
        {"CLIP.M4V", "video/mp4", "video/mp4"},
        {"camera.webm", "video/webm", "video/webm"},
        {"Thumb.JPG", "image/jpeg", "image/jpeg"},
        {"shot.jpeg", "image/jpeg", "image/jpeg"},
        {"captions.srt", kBytes, kBytes},
        {"archive.json.gz", kBytes, kBytes},
        {"/a.html/README", kBytes, kBytes},
        {"/assets/.png", kBytes, kBytes},
        {"trailing.", kBytes, kBytes},
        {"", kBytes, kBytes},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(content_type_for(c.path, ContentTypes::MediaAndWeb), c.page) << c.path;
        EXPECT_EQ(content_type_for(c.path, ContentTypes::Media), c.media) << c.path;
    }
}

}  // namespace
}  // namespace vornel
