/*
 * Lets a page open a native GTK menu and learn which item was picked. A script message carries the
 * items; on_menu_request() checks them, builds the menu and pops it up at the pointer, and the
 * reply is sent later. Picking an item only records its id, closing the menu schedules its
 * destruction, and the destruction sends the answer and releases the OpenMenu. A request that
 * cannot lead to a menu is answered with an error instead.
 */
#include "shell/context_menu.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

namespace vornel::shell {

namespace {

// One open menu and the page call waiting for its answer.
struct OpenMenu {
    // This and the context are references of our own, released in free_open_menu().
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
    std::vector<std::string> ids;
    std::optional<std::string> chosen;
    // A reply takes one answer; whoever sends it sets this, so later steps stay silent.
    bool answered = false;
};

// The page receives a string holding JSON, not the bare value: the id copy arrives as "copy" with
// its quotes, and a dismissed menu as the text null.
void answer(OpenMenu* menu, const Json& value) {
    if (menu->answered) return;
    menu->answered = true;
    JSCValue* text = jsc_value_new_string(menu->context, to_compact_json(value).c_str());
    webkit_script_message_reply_return_value(menu->reply, text);
    g_object_unref(text);
}

// Runs when the destroy handler's closure is released, the last use of the menu's state. Answering
// here if nothing else did keeps the page from waiting forever.
void free_open_menu(gpointer data, GClosure*) {
    auto* menu = static_cast<OpenMenu*>(data);
    if (!menu->answered) answer(menu, Json(nullptr));
    webkit_script_message_reply_unref(menu->reply);
    g_object_unref(menu->context);
    delete menu;
}

// Does not touch OpenMenu::answered; once a menu state exists, the caller must set it.
void fail(WebKitScriptMessageReply* reply, const char* text) {
    webkit_script_message_reply_return_error_message(reply, text);
}

gboolean on_menu_request(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer user_data) {
    char* text = jsc_value_to_json(message, 0);
    // With exceptions off, malformed text gives a value that is not an object, so it ends as an
    // empty list and the error below.
    const Json request = Json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    const Json* items = request.is_object() && request.contains("items") ? &request["items"] : nullptr;
    std::vector<std::pair<std::string, std::string>> entries;  // id, label
    for (const Json& item : items && items->is_array() ? *items : Json::array()) {
        // A malformed item is skipped without failing the rest: of ids "a" and 7, only "a" gets an
        // entry.
        if (item.is_object() && item.contains("id") && item["id"].is_string() && item.contains("label") &&
            item["label"].is_string())
            entries.emplace_back(item["id"].get<std::string>(), item["label"].get<std::string>());
    }
    if (entries.empty()) {
        fail(reply, "无效的菜单请求");
        return TRUE;
    }
    GtkWidget* window = GTK_WIDGET(user_data);
    // Null until the widget is realized, and the menu needs a surface to be placed against.
    GdkWindow* surface = gtk_widget_get_window(window);
    if (!surface) {
        fail(reply, "窗口未显示，无法打开菜单");
        return TRUE;
    }

    // The answer comes after this handler has returned, so the reply and the context must be kept
    // alive by references.
    auto* open = new OpenMenu{webkit_script_message_reply_ref(reply),
                              static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(message))),
                              {},
                              std::nullopt,
                              false};
    GtkWidget* menu = gtk_menu_new();
    for (auto& [id, label] : entries) {
        GtkWidget* entry = gtk_menu_item_new_with_label(label.c_str());
        open->ids.push_back(std::move(id));
        // The index is stored counting from 1, because a zero pointer would read back like missing
        // data. The second item stores 2 and its handler reads ids.at(1).
        g_object_set_data(G_OBJECT(entry), "vornel-menu-index", GSIZE_TO_POINTER(open->ids.size()));
        g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer data) {
                             auto* menu_state = static_cast<OpenMenu*>(data);
                             const size_t index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(activated), "vornel-menu-index"));
                             menu_state->chosen = menu_state->ids.at(index - 1);
                         }),
                         open);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_menu_attach_to_widget(GTK_MENU(menu), window, nullptr);
    // For a GtkMenu this shows the items but not the menu itself, so the visibility check after
    // the popup tells whether it really opened.
    gtk_widget_show_all(menu);
    // GTK closes the menu before it activates the chosen item, so the answer waits for an idle
    // moment after the close.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                         g_idle_add(+[](gpointer widget) -> gboolean {
                             gtk_widget_destroy(GTK_WIDGET(widget));
                             return G_SOURCE_REMOVE;
                         }, shell);
                     }),
                     nullptr);
    // The menu's destruction answers the page: with the chosen id when there was one.
    g_signal_connect_data(menu, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                              auto* menu_state = static_cast<OpenMenu*>(data);
                              // Nothing was chosen when the menu was dismissed, and the page then
                              // gets null.
                              answer(menu_state, menu_state->chosen ? Json(*menu_state->chosen) : Json(nullptr));
                          }),
                          open, free_open_menu, GConnectFlags(0));
    // The request comes from the page, not from a GTK event: the menu opens where the pointer is.
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(window)));
    GdkRectangle at{0, 0, 1, 1};
    gdk_window_get_device_position(surface, pointer, &at.x, &at.y, nullptr);
    // Both anchors are the north-west corner, so with the pointer at 40, 60 the menu's top left
    // goes there, unless GTK shifts it to fit the screen.
    gtk_menu_popup_at_rect(GTK_MENU(menu), surface, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    if (!gtk_widget_get_visible(menu)) {
        fail(open->reply, "无法显示菜单");
        // Set before the menu is destroyed, since the destroy handler would otherwise send a
        // second answer. The destruction also frees open, so it must not be used afterwards.
        open->answered = true;
        gtk_widget_destroy(menu);
    }
    return TRUE;
}

}  // namespace

void connect_context_menu(WebKitUserContentManager* content, GtkWindow* window) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMenuHandler, nullptr);
    // The signal's detail is the handler name, so messages to other handlers do not arrive here.
    const std::string signal = std::string("script-message-with-reply-received::") + kMenuHandler;
    // The window is passed without a reference and must outlive this connection.
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_menu_request), window);
}

}  // namespace vornel::shell
