/*
 * Puts an icon with a menu into the desktop's status area and finds out whether the desktop has a
 * place to show one. The item id links the parts: a chosen menu item and a direct call to activate
 * both end in run_item, which finds the id in kItems and runs the callback it names in the Tray's
 * own TrayActions. The host check is separate, needs no Tray, and blocks briefly while it asks the
 * session bus.
 */
#include "shell/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>

#include "shell/gdk_x11.h"

namespace vornel::shell {

namespace {

constexpr const char* kTrayTitle = "Vornel · 演示录屏";

struct MenuItem {
    const char* id;
    const char* text;
    // Names a callback within TrayActions rather than holding one, so the table can be constexpr
    // and the callback is looked up in the Tray's actions when the item is chosen.
    std::function<void()> TrayActions::*action;
};

constexpr MenuItem kItems[] = {
    {"library", "打开媒体库", &TrayActions::show_library},
    {"recorder", "显示录制栏", &TrayActions::show_recorder_bar},
    {"quit", "退出Vornel", &TrayActions::quit},
};

void run_item(const TrayActions& actions, std::string_view id) {
    for (const MenuItem& entry : kItems) {
        // An unknown id matches no entry and does nothing. The second test skips an unset
        // callback, because calling an empty std::function throws.
        if (entry.id == id && actions.*entry.action) (actions.*entry.action)();
    }
}

void on_activate(GtkMenuItem* item, gpointer user_data) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vornel-id"));
    run_item(*static_cast<const TrayActions*>(user_data), id ? id : "");
}

constexpr int kBusTimeoutMs = 500;

bool status_notifier_host_registered() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    // Without auto-start, the question cannot launch a watcher. No watcher, an error or no answer
    // within 500 ms all give a null reply, which counts as no host.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // The property arrives wrapped in a variant, so its type is checked first:
    // g_variant_get_boolean requires a boolean.
    const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return registered;
}

bool xembed_tray_present() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    ::Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    // Each X screen has its own tray selection: screen 0 gives "_NET_SYSTEM_TRAY_S0". An owner of
    // 0 means that no tray holds it.
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
    return XGetSelectionOwner(xdisplay, XInternAtom(xdisplay, name.c_str(), 0)) != 0;
}

}  // namespace

TrayHost find_tray_host() {
    return status_notifier_host_registered() || xembed_tray_present() ? TrayHost::Present : TrayHost::Absent;
}

Tray::Tray(const std::string& icon_dir, TrayActions actions) : m_actions(std::move(actions)) {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* library_item = nullptr;
    for (const MenuItem& entry : kItems) {
        GtkWidget* item = gtk_menu_item_new_with_label(entry.text);
        // Only the pointer is stored, with no destroy function; the ids are string literals and
        // outlive the menu.
        g_object_set_data(G_OBJECT(item), "vornel-id", const_cast<char*>(entry.id));
        g_signal_connect(item, "activate", G_CALLBACK(on_activate), &m_actions);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        // Indicators have no left-click of their own: the middle click opens the library.
        if (g_strcmp0(entry.id, "library") == 0) library_item = item;
    }
    gtk_widget_show_all(menu);

    AppIndicator* indicator = app_indicator_new_with_path("main", "vornel", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                          icon_dir.c_str());
    app_indicator_set_title(indicator, kTrayTitle);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_secondary_activate_target(indicator, library_item);
    m_indicator = indicator;
    m_menu = menu;
}

void Tray::activate(std::string_view id) const { run_item(m_actions, id); }

void Tray::add_note(const std::string& note) {
    app_indicator_set_title(static_cast<AppIndicator*>(m_indicator), (std::string(kTrayTitle) + "\n" + note).c_str());
}

Tray::~Tray() {
    if (m_indicator) g_object_unref(m_indicator);
}

}  // namespace vornel::shell
