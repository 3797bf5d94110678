#include "platform/linux/portal_screencast.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>
#include <string_view>

#include "base/log.h"

namespace vornel::platform::portal {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr int kCallTimeoutMs = 10000;
// Source types and cursor modes as the portal numbers them.
constexpr uint32_t kMonitorSource = 1;
constexpr uint32_t kWindowSource = 2;
constexpr uint32_t kCursorHidden = 1;
constexpr uint32_t kCursorEmbedded = 2;
// Kept until the user revokes it, so that later recordings do not ask again.
constexpr uint32_t kPersistUntilRevoked = 2;

std::string take_error(GError* error) {
    std::string text = error ? error->message : "";
    if (error) g_error_free(error);
    return text;
}

// Request handles are named after the caller's unique bus name and a token of ours.
std::string next_token() {
    static std::atomic<uint32_t> counter{0};
    return "vornel" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

std::string request_path(GDBusConnection* bus, const std::string& token) {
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

void on_response(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                 gpointer data) {
    auto* response = static_cast<Response*>(data);
    if (response->arrived) return;
    response->arrived = true;
    g_variant_get(parameters, "(u@a{sv})", &response->code, &response->results);
}

// Calls a portal method that answers through a Request object's Response signal, and waits for
// that answer on a main context of this thread's own. `build` adds the method's arguments around
// the options, which already hold the handle token.
template <class Build>
Result<GVariant*> call_request(GDBusConnection* bus, const char* method, Build build, GVariantBuilder* options,
                               int answer_timeout_s) {
    const std::string token = next_token();
    g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    Response response;
    const guint watch = g_dbus_connection_signal_subscribe(
        bus, kPortalName, "org.freedesktop.portal.Request", "Response", request_path(bus, token).c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_response, &response, nullptr);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kScreenCast, method, build(options),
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
        g_source_attach(timer, context);
        while (!response.arrived && !timed_out) g_main_context_iteration(context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        if (!response.arrived) failure = "门户没有回答";
    } else {
        failure = take_error(error);
    }
    g_dbus_connection_signal_unsubscribe(bus, watch);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);

    if (!failure.empty()) return make_error(std::string("屏幕录制门户调用 ") + method + " 失败: " + failure);
    if (response.code != 0) {
        if (response.results) g_variant_unref(response.results);
        if (response.code == 1) return make_error(kCastRefused);
        return make_error(std::string("屏幕录制门户拒绝了 ") + method + "（代码 " + std::to_string(response.code) + "）");
    }
    return response.results;
}

Result<uint32_t> read_uint_property(GDBusConnection* bus, const char* name) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties",
                                                  "Get", g_variant_new("(ss)", kScreenCast, name),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) return make_error(take_error(error));
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    const uint32_t number = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
    g_variant_unref(value);
    return number;
}

std::string string_entry(GVariant* dictionary, const char* key) {
    const char* text = nullptr;
    if (!g_variant_lookup(dictionary, key, "&s", &text) && !g_variant_lookup(dictionary, key, "&o", &text)) return {};
    return text;
}

GVariantBuilder* new_options() { return g_variant_builder_new(G_VARIANT_TYPE("a{sv}")); }

}  // namespace

Cast::Cast(GDBusConnection* bus, std::string session_path)
    : m_bus(static_cast<GDBusConnection*>(g_object_ref(bus))), m_session_path(std::move(session_path)) {}

Cast::~Cast() {
    if (pipewire_fd >= 0) ::close(pipewire_fd);
    GVariant* reply =
        g_dbus_connection_call_sync(m_bus, kPortalName, m_session_path.c_str(), "org.freedesktop.portal.Session",
                                    "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    g_object_unref(m_bus);
}

Result<std::unique_ptr<ScreenCastPortal>> ScreenCastPortal::connect() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        log::info(targets::platform_portal, "没有会话总线: " + take_error(error));
        return make_error(kNoPortal);
    }
    auto modes = read_uint_property(bus, "AvailableCursorModes");
    if (!modes) {
        log::info(targets::platform_portal, "屏幕录制门户不可用: " + modes.error());
        g_object_unref(bus);
        return make_error(kNoPortal);
    }
    return std::unique_ptr<ScreenCastPortal>(new ScreenCastPortal(bus, *modes));
}

ScreenCastPortal::~ScreenCastPortal() { g_object_unref(m_bus); }

Result<std::unique_ptr<Cast>> ScreenCastPortal::start(const std::optional<std::string>& restore_token,
                                                      int answer_timeout_s) {
    GVariantBuilder* options = new_options();
    g_variant_builder_add(options, "{sv}", "session_handle_token", g_variant_new_string(next_token().c_str()));
    auto created = call_request(
        m_bus, "CreateSession", [](GVariantBuilder* o) { return g_variant_new("(a{sv})", o); }, options,
        answer_timeout_s);
    g_variant_builder_unref(options);
    if (!created) return std::move(created).take_error();
    auto cast = std::make_unique<Cast>(m_bus, string_entry(*created, "session_handle"));
    g_variant_unref(*created);
    const std::string& session = cast->session();

    // Without the metadata mode the pointer can only be drawn in: no program may ask where it is.
    const uint32_t cursor_mode = (m_cursor_modes & kCursorEmbedded) ? kCursorEmbedded : kCursorHidden;
    options = new_options();
    g_variant_builder_add(options, "{sv}", "types", g_variant_new_uint32(kMonitorSource | kWindowSource));
    g_variant_builder_add(options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    g_variant_builder_add(options, "{sv}", "cursor_mode", g_variant_new_uint32(cursor_mode));
    g_variant_builder_add(options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
    if (restore_token && !restore_token->empty())
        g_variant_builder_add(options, "{sv}", "restore_token", g_variant_new_string(restore_token->c_str()));
    auto selected = call_request(
        m_bus, "SelectSources",
        [&](GVariantBuilder* o) { return g_variant_new("(oa{sv})", session.c_str(), o); }, options,
        answer_timeout_s);
    g_variant_builder_unref(options);
    if (!selected) return std::move(selected).take_error();
    g_variant_unref(*selected);

    options = new_options();
    auto started = call_request(
        m_bus, "Start", [&](GVariantBuilder* o) { return g_variant_new("(osa{sv})", session.c_str(), "", o); },
        options, answer_timeout_s);
    g_variant_builder_unref(options);
    if (!started) return std::move(started).take_error();
    GVariant* streams = g_variant_lookup_value(*started, "streams", G_VARIANT_TYPE("a(ua{sv})"));
    cast->restore_token = string_entry(*started, "restore_token");
    g_variant_unref(*started);
    if (!streams || g_variant_n_children(streams) == 0) {
        if (streams) g_variant_unref(streams);
        return make_error("屏幕录制门户没有给出画面流");
    }
    GVariant* properties = nullptr;
    g_variant_get_child(streams, 0, "(u@a{sv})", &cast->node, &properties);
    int32_t width = 0;
    int32_t height = 0;
    if (g_variant_lookup(properties, "size", "(ii)", &width, &height) && width > 0 && height > 0) {
        cast->width = uint32_t(width);
        cast->height = uint32_t(height);
    }
    g_variant_unref(properties);
    g_variant_unref(streams);
    cast->pointer_embedded = cursor_mode == kCursorEmbedded;

    options = new_options();
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    GVariant* remote = g_dbus_connection_call_with_unix_fd_list_sync(
        m_bus, kPortalName, kPortalPath, kScreenCast, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", session.c_str(), options), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &fds, nullptr, &error);
    g_variant_builder_unref(options);
    if (!remote) return make_error("屏幕录制门户调用 OpenPipeWireRemote 失败: " + take_error(error));
    int32_t index = -1;
    g_variant_get(remote, "(h)", &index);
    g_variant_unref(remote);
    cast->pipewire_fd = fds ? g_unix_fd_list_get(fds, index, nullptr) : -1;
    if (fds) g_object_unref(fds);
    if (cast->pipewire_fd < 0) return make_error("屏幕录制门户没有给出 PipeWire 连接");
    log::info(targets::platform_portal, "屏幕共享已开始",
              {{"node", std::to_string(cast->node)},
               {"size", std::to_string(cast->width) + "x" + std::to_string(cast->height)},
               {"restored", restore_token && !restore_token->empty() ? "yes" : "no"}});
    return cast;
}

}  // namespace vornel::platform::portal
