/*
 * Starts a screen cast over D-Bus and returns a Cast owning its session and PipeWire socket.
 * connect reads the offered cursor modes once; start picks one of them and sends its requests in a
 * fixed order, since each builds on the session and the choices made before it. Results arrive as
 * GVariants, which are unreferenced once the needed values are copied out. A failed step returns
 * an error, and a Cast that already exists closes its session as it is destroyed.
 */
#include "platform/linux/portal_screencast.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>
#include <string_view>

#include "base/log.h"
#include "platform/linux/portal_request.h"

namespace vornel::platform::portal {

namespace {

constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr PortalInterface kScreenCastPortal{kScreenCast, "屏幕录制门户", kCastRefused};
// Source types and cursor modes as the portal numbers them.
constexpr uint32_t kMonitorSource = 1;
constexpr uint32_t kWindowSource = 2;
constexpr uint32_t kCursorHidden = 1;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kCursorMetadata = 4;
// Kept until the user revokes it, so that later recordings do not ask again.
constexpr uint32_t kPersistUntilRevoked = 2;

}  // namespace

// Holds its own reference to the bus, so a cast can outlive the ScreenCastPortal that started it.
Cast::Cast(GDBusConnection* bus, std::string session_path)
    : m_bus(static_cast<GDBusConnection*>(g_object_ref(bus))), m_session_path(std::move(session_path)) {}

// The descriptor is -1 once a caller has taken it. Close is a blocking call whose failure is
// ignored, and the bus is released last because that call uses it.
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
    // Doubles as the test for a working portal: when the property cannot be read, there is nothing
    // to cast with.
    auto modes = read_uint_property(bus, kScreenCast, "AvailableCursorModes");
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
    // Names the session; call_request adds a separate handle_token that names the request.
    g_variant_builder_add(options, "{sv}", "session_handle_token", g_variant_new_string(next_token().c_str()));
    auto created = call_request(
        m_bus, kScreenCastPortal, "CreateSession", [](GVariantBuilder* o) { return g_variant_new("(a{sv})", o); }, options,
        answer_timeout_s);
    g_variant_builder_unref(options);
    if (!created) return std::move(created).take_error();
    // Created as soon as the session exists, so every early return below closes that session
    // through the destructor.
    auto cast = std::make_unique<Cast>(m_bus, string_entry(*created, "session_handle"));
    g_variant_unref(*created);
    const std::string& session = cast->session();

    // Metadata keeps the picture clean and gives a track; without it the pointer can only be drawn
    // in, since no program may ask where it is.
    const uint32_t cursor_mode = (m_cursor_modes & kCursorMetadata)   ? kCursorMetadata
                                 : (m_cursor_modes & kCursorEmbedded) ? kCursorEmbedded
                                                                      : kCursorHidden;
    options = new_options();
    // The types are bits: 1 | 2 = 3 lets the picker offer displays and windows alike.
    g_variant_builder_add(options, "{sv}", "types", g_variant_new_uint32(kMonitorSource | kWindowSource));
    g_variant_builder_add(options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    // Exactly one mode is sent: offered modes 7 give 4 (metadata), 3 give 2 (embedded), and 1 or 0
    // give 1 (hidden).
    g_variant_builder_add(options, "{sv}", "cursor_mode", g_variant_new_uint32(cursor_mode));
    g_variant_builder_add(options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
    // forget_choice leaves an empty token in the kept file, which has to count as no token.
    if (restore_token && !restore_token->empty())
        g_variant_builder_add(options, "{sv}", "restore_token", g_variant_new_string(restore_token->c_str()));
    auto selected = call_request(
        m_bus, kScreenCastPortal, "SelectSources",
        [&](GVariantBuilder* o) { return g_variant_new("(oa{sv})", session.c_str(), o); }, options,
        answer_timeout_s);
    g_variant_builder_unref(options);
    if (!selected) return std::move(selected).take_error();
    g_variant_unref(*selected);

    options = new_options();
    auto started = call_request(
        m_bus, kScreenCastPortal, "Start", [&](GVariantBuilder* o) { return g_variant_new("(osa{sv})", session.c_str(), "", o); },
        options, answer_timeout_s);
    g_variant_builder_unref(options);
    if (!started) return std::move(started).take_error();
    // The lookup returns a reference of its own, so `streams` stays valid after `started` is
    // released.
    GVariant* streams = g_variant_lookup_value(*started, "streams", G_VARIANT_TYPE("a(ua{sv})"));
    cast->restore_token = string_entry(*started, "restore_token");
    g_variant_unref(*started);
    if (!streams || g_variant_n_children(streams) == 0) {
        if (streams) g_variant_unref(streams);
        return make_error("屏幕录制门户没有给出画面流");
    }
    GVariant* properties = nullptr;
    // Reads the first stream alone, as "multiple" was set to false above.
    g_variant_get_child(streams, 0, "(u@a{sv})", &cast->node, &properties);
    int32_t width = 0;
    int32_t height = 0;
    // A missing or non-positive size leaves the cast at 0x0, which chosen_size reports as an
    // error.
    if (g_variant_lookup(properties, "size", "(ii)", &width, &height) && width > 0 && height > 0) {
        cast->width = uint32_t(width);
        cast->height = uint32_t(height);
    }
    g_variant_unref(properties);
    g_variant_unref(streams);
    // Both flags stay false in hidden mode.
    cast->pointer_embedded = cursor_mode == kCursorEmbedded;
    cast->pointer_metadata = cursor_mode == kCursorMetadata;

    options = new_options();
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    // Called directly instead of through call_request, because the descriptor comes back with the
    // method reply and no Response signal follows.
    GVariant* remote = g_dbus_connection_call_with_unix_fd_list_sync(
        m_bus, kPortalName, kPortalPath, kScreenCast, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", session.c_str(), options), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &fds, nullptr, &error);
    g_variant_builder_unref(options);
    if (!remote) return make_error("屏幕录制门户调用 OpenPipeWireRemote 失败: " + take_error(error));
    int32_t index = -1;
    g_variant_get(remote, "(h)", &index);
    g_variant_unref(remote);
    // "h" carries an index into the descriptor list, not a descriptor. g_unix_fd_list_get returns
    // a duplicate, or -1 on error, so the list can be released while the Cast owns its copy.
    cast->pipewire_fd = fds ? g_unix_fd_list_get(fds, index, nullptr) : -1;
    if (fds) g_object_unref(fds);
    if (cast->pipewire_fd < 0) return make_error("屏幕录制门户没有给出 PipeWire 连接");
    log::info(targets::platform_portal, "屏幕共享已开始",
              {{"node", std::to_string(cast->node)},
               {"size", std::to_string(cast->width) + "x" + std::to_string(cast->height)},
               {"restored", restore_token && !restore_token->empty() ? "yes" : "no"},
               {"cursor_mode", std::to_string(cursor_mode)}});
    return cast;
}

}  // namespace vornel::platform::portal
