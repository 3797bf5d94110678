/*
 * Shows a page's alert and confirm calls as GTK dialogs without blocking the main loop. The signal
 * handler takes a reference on WebKit's dialog and returns at once; the response handler later
 * records the answer, closes the dialog and releases that reference.
 */
#include "shell/script_dialogs.h"

namespace vornel::shell {

namespace {

void on_response(GtkDialog* message, gint response, gpointer data) {
    auto* dialog = static_cast<WebKitScriptDialog*>(data);
    // Only confirm-type dialogs accept an answer. Escape or closing the window sends a response
    // other than OK and so declines.
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT)
        webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
    // Closing lets the waiting page continue, so the answer has to be set before this.
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
    gtk_widget_destroy(GTK_WIDGET(message));
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    // FALSE hands the prompt back to WebKit's default handler.
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) return FALSE;
    auto* window = GTK_WINDOW(data);
    const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;

    GtkWidget* message = gtk_message_dialog_new(window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                                "%s", webkit_script_dialog_get_message(dialog));
    if (!alert) gtk_dialog_add_button(GTK_DIALOG(message), "取消", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(message), "确定", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(message), GTK_RESPONSE_OK);
    const char* title = gtk_window_get_title(window);
    gtk_window_set_title(GTK_WINDOW(message), title ? title : "Vornel");
    // The overlays stay above other windows; their dialogs must not open behind them.
    if (gtk_window_get_skip_taskbar_hint(window)) gtk_window_set_keep_above(GTK_WINDOW(message), TRUE);
    gtk_window_set_position(GTK_WINDOW(message), GTK_WIN_POS_CENTER_ON_PARENT);

    // The reference keeps WebKit's dialog open after this handler returns; without it the dialog
    // would end before the user answers. The response handler gives it back.
    g_signal_connect(message, "response", G_CALLBACK(on_response), webkit_script_dialog_ref(dialog));
    gtk_widget_show(message);
    gtk_window_present(GTK_WINDOW(message));
    return TRUE;
}

}  // namespace

void connect_script_dialogs(WebKitWebView* view, GtkWindow* window) {
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), window);
}

}  // namespace vornel::shell
