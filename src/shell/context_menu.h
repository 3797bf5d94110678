#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vornel::shell {

inline constexpr const char* kMenuHandler = "vornelMenu";

// Lets the page in `window` open a native menu at the pointer:
// `window.webkit.messageHandlers.vornelMenu.postMessage({items: [{id, label}, …]})` answers with
// the JSON text of the chosen item's id, or of null when the menu closes without a choice. A
// malformed request or a menu that cannot be shown answers with an error text. Main loop only.
void connect_context_menu(WebKitUserContentManager* content, GtkWindow* window);

}  // namespace vornel::shell
