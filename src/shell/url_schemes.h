#pragma once

#include <webkit2/webkit2.h>

namespace vornel::shell {

inline constexpr const char* kAppScheme = "vornel";
inline constexpr const char* kAppBase = "vornel://app/";

// "vornel://app/…" serves the pages compiled into the program; "media://localhost/…" serves
// project files through the core's media handler. Main loop only.
void register_url_schemes(WebKitWebContext* context);

}  // namespace vornel::shell
