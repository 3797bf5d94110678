/*
 * Routes left-clicked links meant for a new window to the desktop's default handler. The signal
 * handler sorts each WebKit policy decision by type, cause, button, modifiers and URI scheme.
 * Returning FALSE leaves the decision to WebKit; returning TRUE means it has been settled here.
 */
#include "shell/external_links.h"

#include <gio/gio.h>

#include <string>

namespace vornel::shell {

namespace {

bool is_external_scheme(const char* uri) {
    if (!uri) return false;
    const std::string text = uri;
    for (const char* scheme : {"http:", "https:", "mailto:", "tel:"}) {
        if (text.rfind(scheme, 0) == 0) return true;
    }
    return false;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // Form submissions, reloads and script navigations stop here, since their cause is not a
    // clicked link.
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return FALSE;
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    const bool wants_new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                                  (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A plain left click on an https link fails the first test and navigates as usual; with
    // Control held it goes on to the launch.
    if (!wants_new_window || webkit_navigation_action_get_mouse_button(action) != 1 || !is_external_scheme(uri))
        return FALSE;
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace

void connect_external_links(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

}  // namespace vornel::shell
