/*
 * Runs the native save and confirm dialogs and shows files in the desktop's file manager. Dialog
 * calls hop to the main loop through run_on_main_and_wait, so the caller blocks until the user
 * answers. Revealing a file tries a D-Bus call first and ends in the same default-handler launch
 * that opening a folder uses.
 */
#include "shell/gtk_dialogs.h"

#include <gio/gio.h>

#include "shell/main_loop.h"

namespace vornel::shell {

namespace {

// Takes ownership of the error: the message is copied before the error is freed, so the caller
// must not touch it afterwards. A null error yields a generic text.
std::string take_error(GError* error) {
    std::string text = error ? error->message : "未知错误";
    if (error) g_error_free(error);
    return text;
}

// GLib converts only absolute paths; for a relative one it returns null, which becomes an empty
// string here.
std::string file_uri(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

Status launch_default(const std::filesystem::path& folder) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(file_uri(folder).c_str(), nullptr, &error))
        return make_error(take_error(error));
    return {};
}

}  // namespace

Result<std::optional<std::filesystem::path>> GtkDialogs::save_file(const platform::SaveDialogRequest& request) {
    // Capturing by reference is sound because this call does not return before the job has
    // finished.
    return shell::run_on_main_and_wait([&]() -> Result<std::optional<std::filesystem::path>> {
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            request.title.c_str(), m_windows(request.owner_window), GTK_FILE_CHOOSER_ACTION_SAVE, "保存", "取消");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, request.filter_name.c_str());
        // An extension of "mp4" gives the pattern "*.mp4", so the extension must come without its
        // dot.
        gtk_file_filter_add_pattern(filter, ("*." + request.extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
        // Without a folder to go back to, the chooser would open wherever the program was started.
        const char* videos = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS);
        // The caller's folder wins, then the user's videos folder if it exists on disk, then the
        // home folder.
        const std::string start = !request.start_folder.empty() ? request.start_folder.string()
                                  : videos && g_file_test(videos, G_FILE_TEST_IS_DIR) ? std::string(videos)
                                                                                     : std::string(g_get_home_dir());
        gtk_file_chooser_set_current_folder(chooser, start.c_str());
        gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
        // Replacing is confirmed by the caller with its own wording.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
        const gint answer = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
        std::optional<std::filesystem::path> chosen;
        // Cancelling or closing leaves the optional empty, which is a successful result and not an
        // error.
        if (answer == GTK_RESPONSE_ACCEPT) {
            gchar* name = gtk_file_chooser_get_filename(chooser);
            if (name) chosen = std::filesystem::path(name);
            g_free(name);
        }
        // A native chooser is a plain object and not a widget, so the reference from its creation
        // is dropped here instead of destroying a widget.
        g_object_unref(dialog);
        return chosen;
    });
}

Result<bool> GtkDialogs::confirm(const std::string& owner_window, const std::string& title, const std::string& message) {
    return shell::run_on_main_and_wait([&]() -> Result<bool> {
        // Title and message go in as arguments of "%s", so a percent sign in a file name is not
        // read as a format.
        GtkWidget* dialog = gtk_message_dialog_new(m_windows(owner_window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                                   GTK_BUTTONS_NONE, "%s", title.c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "取消", GTK_RESPONSE_CANCEL, "替换", GTK_RESPONSE_ACCEPT, nullptr);
        // Enter lands on cancel, so replacing takes a deliberate choice.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        const gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        // Escape and closing the window give other response codes, so they count as a refusal.
        return answer == GTK_RESPONSE_ACCEPT;
    });
}

Status DesktopFileManager::reveal(const std::filesystem::path& file) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus) {
        const std::string uri = file_uri(file);
        // The "^as" format reads a C string array up to its null entry, so the terminator is
        // required.
        const gchar* uris[] = {uri.c_str(), nullptr};
        // The call blocks the calling thread for at most 3000 ms. Any reply counts as success; a
        // timeout or a missing service returns null and leads to the fallback.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
        g_object_unref(bus);
        if (reply) {
            g_variant_unref(reply);
            return {};
        }
    }
    if (error) g_error_free(error);
    // No file manager answers on the bus: show the folder that holds the file instead.
    return launch_default(file.parent_path());
}

Status DesktopFileManager::open_folder(const std::filesystem::path& folder) { return launch_default(folder); }

}  // namespace vornel::shell
