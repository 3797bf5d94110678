/*
 * Builds, as text, the script that defines the shell's object in a page, the script that hands one
 * event to that object, and the TypeScript that describes it. The defining script has to run in a
 * page first, since the event script does nothing without the object. The texts share no source
 * beyond the object's name, so a member changed in one must be changed in the others by hand.
 */
#include "core/bridge/shell_object.h"

#include "base/json.h"

namespace vornel {

namespace {

// A JSON string is also a JavaScript string literal, so a quote or line feed in the text is
// escaped and cannot end the literal early.
std::string js_string(std::string_view text) { return to_compact_json(Json(std::string(text))); }

}  // namespace

std::string shell_object_script(std::string_view label, std::string_view media_base, Compositing compositing) {
    // Freezing stops a page from replacing members, while the Map in `listeners` still takes
    // entries. `emit` walks a copy of the handlers, so one may unsubscribe during the call, and
    // one that throws is logged without stopping the rest.
    return "window." + std::string(kShellObjectName) + " = Object.freeze({"
           "label: " + js_string(label) + ", "
           "mediaBase: " + js_string(media_base) + ", "
           "composited: " + (compositing == Compositing::On ? "true" : "false") + ", "
           "listeners: new Map(), "
           "emit(name, payload) {"
           "  const handlers = this.listeners.get(name);"
           "  if (!handlers) return;"
           "  for (const handler of [...handlers]) {"
           "    try { handler(payload); } catch (e) { console.error(e); }"
           "  }"
           "}});";
}

std::string shell_event_script(std::string_view name, std::string_view payload_json) {
    const std::string object = "window." + std::string(kShellObjectName);
    // The payload goes in unquoted as an expression, so it must already be valid JSON.
    return object + " && " + object + ".emit(" + js_string(name) + ", " + std::string(payload_json) + ");";
}

std::string shell_object_typescript() {
    return "export type ShellListener = (payload: unknown) => void;\n\n"
           "/** What the native shell puts into every page as `window." + std::string(kShellObjectName) +
           "` before the page's own scripts run. */\n"
           "export interface VornelShell {\n"
           "  /** Label of the window this page is shown in (one of WINDOW_LABELS). */\n"
           "  readonly label: string;\n"
           "  /** Base URL of the loopback media door, ending in \"/\". */\n"
           "  readonly mediaBase: string;\n"
           "  /** Whether a compositor blends transparent windows; without one their clear pixels are black. */\n"
           "  readonly composited: boolean;\n"
           "  /** Subscriptions by event name; the shell's `emit` calls every handler of a name. */\n"
           "  readonly listeners: Map<string, Set<ShellListener>>;\n"
           "  emit(name: string, payload: unknown): void;\n"
           "}\n";
}

}  // namespace vornel
