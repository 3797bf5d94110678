#pragma once

#include <webkit2/webkit2.h>

namespace vornel::shell {

// Links meant for a new window (a target of a new window, or Control/Shift held) open in the
// desktop's default handler when they are http, https, mailto or tel; the page stays put.
void connect_external_links(WebKitWebView* view);

}  // namespace vornel::shell
