#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vornel::shell {

// A page's `alert` and `confirm` become GTK message dialogs attached to the page's window
// (WebKit would otherwise draw them inside the view, which a small transparent overlay clips).
// The page waits for the answer; Enter confirms, Escape declines. `prompt` keeps WebKit's own.
// Main loop only.
void connect_script_dialogs(WebKitWebView* view, GtkWindow* window);

}  // namespace vornel::shell
