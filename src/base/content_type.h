#pragma once

#include <string_view>

namespace vornel {

// Which types a server may name. A project's files are media and data only: naming one a page,
// script, style, vector image or font would let a file dropped into a project act as part of
// the program's pages.
enum class ContentTypes { Media, MediaAndWeb };

// The Content-Type of a file by the extension of the last segment of `path`, in any case;
// "application/octet-stream" for an extension outside `types` and for a name without one.
// Thread-safe.
std::string_view content_type_for(std::string_view path, ContentTypes types);

}  // namespace vornel
