/*
 * Makes portal calls behave like ordinary blocking ones. The method reply only acknowledges the
 * request and the real answer follows as a signal, so call_request works out the Request path
 * beforehand, subscribes, calls, then runs a private main context until the signal or a timer
 * fires. The helpers make tokens and option builders, read a property, and copy GLib errors and
 * dictionary entries into strings.
 */
#include "platform/linux/portal_request.h"

#include <unistd.h>

#include <atomic>

namespace vornel::platform::portal {

std::string take_error(GError* error) {
    std::string text = error ? error->message : "";
    if (error) g_error_free(error);
    return text;
}

// In process 4321 the first token is "vornel4321_1".
std::string next_token() {
    static std::atomic<uint32_t> counter{0};
    return "vornel" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

namespace {

// Request handles are named after the caller's unique bus name and a token of ours.
std::string request_path(GDBusConnection* bus, const std::string& token) {
    // Skips the leading colon of the unique name: ":1.42" becomes "1_42", so the path ends in
    // "/request/1_42/" and the token.
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

struct Response {
    bool arrived = false;
    uint32_t code = 2;
    GVariant* results = nullptr;
};

// Runs on the waiting thread, inside g_main_context_iteration, so Response needs no lock. Later
// signals are ignored, as they would overwrite `results` and leak the reference that "@a{sv}"
// hands out.
void on_response(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                 gpointer data) {
    auto* response = static_cast<Response*>(data);
    if (response->arrived) return;
    response->arrived = true;
    g_variant_get(parameters, "(u@a{sv})", &response->code, &response->results);
}

}  // namespace

Result<GVariant*> call_request(GDBusConnection* bus, const PortalInterface& portal, const char* method,
                               const std::function<GVariant*(GVariantBuilder*)>& build, GVariantBuilder* options,
                               int answer_timeout_s) {
    const std::string token = next_token();
    g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    GMainContext* context = g_main_context_new();
    // Must precede the subscription: GLib delivers a signal on the context that was the thread's
    // default when subscribing.
    g_main_context_push_thread_default(context);
    Response response;
    // Subscribing before the call means even an immediate answer is caught.
    const guint watch = g_dbus_connection_signal_subscribe(
        bus, kPortalName, "org.freedesktop.portal.Request", "Response", request_path(bus, token).c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_response, &response, nullptr);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, portal.name, method, build(options),
                                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                  nullptr, &error);
    std::string failure;
    if (reply) {
        g_variant_unref(reply);
        bool timed_out = false;
        GSource* timer = g_timeout_source_new_seconds(guint(answer_timeout_s));
        const GSourceFunc on_timeout = [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        };
        g_source_set_callback(timer, on_timeout, &timed_out, nullptr);
        // Attached to the private context, the timer wakes the blocking iteration below; without
        // it a silent portal would hang the thread.
        g_source_attach(timer, context);
        while (!response.arrived && !timed_out) g_main_context_iteration(context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        if (!response.arrived) failure = "门户没有回答";
    } else {
        failure = take_error(error);
    }
    // The callback writes to `response` on this stack frame, so it has to be detached before
    // returning.
    g_dbus_connection_signal_unsubscribe(bus, watch);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);

    if (!failure.empty()) return make_error(std::string(portal.label) + "调用 " + method + " 失败: " + failure);
    // Code 0 passes the results to the caller, 1 means the user refused, and others are reported
    // by number; failures release any results here.
    if (response.code != 0) {
        if (response.results) g_variant_unref(response.results);
        if (response.code == 1) return make_error(portal.refused);
        return make_error(std::string(portal.label) + "拒绝了 " + method + "（代码 " + std::to_string(response.code) +
                          "）");
    }
    return response.results;
}

Result<uint32_t> read_uint_property(GDBusConnection* bus, const char* interface, const char* name) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties",
                                                  "Get", g_variant_new("(ss)", interface, name),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) return make_error(take_error(error));
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    // A property of another type reads as 0 instead of failing.
    const uint32_t number = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
    g_variant_unref(value);
    return number;
}

// "&s" and "&o" borrow from the dictionary; the returned string is a copy, so callers may unref
// the dictionary afterwards.
std::string string_entry(GVariant* dictionary, const char* key) {
    const char* text = nullptr;
    if (!g_variant_lookup(dictionary, key, "&s", &text) && !g_variant_lookup(dictionary, key, "&o", &text)) return {};
    return text;
}

// g_variant_new uses up a builder's contents, so each request needs a fresh one, which the caller
// unrefs.
GVariantBuilder* new_options() { return g_variant_builder_new(G_VARIANT_TYPE("a{sv}")); }

}  // namespace vornel::platform::portal
