#include "platform/linux/portal_shortcuts.h"

#include <mutex>
#include <thread>

#include "base/log.h"
#include "platform/linux/portal_request.h"

namespace vornel::platform::portal {

namespace {

constexpr const char* kGlobalShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr PortalInterface kShortcutPortal{kGlobalShortcuts, "全局快捷键门户", "已拒绝绑定全局快捷键"};
// The desktop may ask the user before it binds anything.
constexpr int kBindAnswerTimeoutS = 300;

}  // namespace

struct PortalShortcuts::State {
    GDBusConnection* bus = nullptr;
    guint watch = 0;
    std::function<void(const std::string&)> on_activated;
    std::mutex mutex;
    std::string session;  // guarded by mutex
    bool closed = false;  // guarded by mutex

    ~State() {
        if (bus) g_object_unref(bus);
    }

    void close_session() {
        std::string path;
        {
            std::lock_guard lock(mutex);
            closed = true;
            path.swap(session);
        }
        if (path.empty()) return;
        GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, path.c_str(), "org.freedesktop.portal.Session",
                                                      "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                      kCallTimeoutMs, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
    }
};

namespace {

Status bind(PortalShortcuts::State& state, const std::vector<PortalShortcut>& shortcuts) {
    // Portals before 1.17 (Debian 12 has 1.16) have no such interface, nor its version.
    const auto version = read_uint_property(state.bus, kGlobalShortcuts, "version");
    if (!version) return make_error(kNoShortcutPortal);
    GVariantBuilder* options = new_options();
    g_variant_builder_add(options, "{sv}", "session_handle_token", g_variant_new_string(next_token().c_str()));
    auto created = call_request(
        state.bus, kShortcutPortal, "CreateSession", [](GVariantBuilder* o) { return g_variant_new("(a{sv})", o); },
        options, 30);
    g_variant_builder_unref(options);
    if (!created) return std::move(created).take_error();
    const std::string session = string_entry(*created, "session_handle");
    g_variant_unref(*created);
    {
        std::lock_guard lock(state.mutex);
        if (state.closed) return {};
        state.session = session;
    }

    GVariantBuilder* list = g_variant_builder_new(G_VARIANT_TYPE("a(sa{sv})"));
    for (const PortalShortcut& shortcut : shortcuts) {
        GVariantBuilder* details = new_options();
        g_variant_builder_add(details, "{sv}", "description", g_variant_new_string(shortcut.description.c_str()));
        g_variant_builder_add(details, "{sv}", "preferred_trigger", g_variant_new_string(shortcut.trigger.c_str()));
        g_variant_builder_add(list, "(sa{sv})", shortcut.id.c_str(), details);
        g_variant_builder_unref(details);
    }
    options = new_options();
    auto bound = call_request(
        state.bus, kShortcutPortal, "BindShortcuts",
        [&](GVariantBuilder* o) { return g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), list, "", o); },
        options, kBindAnswerTimeoutS);
    g_variant_builder_unref(options);
    g_variant_builder_unref(list);
    if (!bound) return std::move(bound).take_error();
    g_variant_unref(*bound);
    log::info(targets::platform_portal, "全局快捷键已由桌面绑定",
              {{"version", std::to_string(*version)}, {"count", std::to_string(shortcuts.size())}});
    return {};
}

void on_activated(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                  gpointer data) {
    auto* state = static_cast<PortalShortcuts::State*>(data);
    const char* session = nullptr;
    const char* id = nullptr;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    {
        std::lock_guard lock(state->mutex);
        if (state->session != session) return;
    }
    state->on_activated(id);
}

}  // namespace

PortalShortcuts::PortalShortcuts(std::vector<PortalShortcut> shortcuts,
                                 std::function<void(const std::string&)> activated,
                                 std::function<void(const std::string&)> on_unavailable)
    : m_state(std::make_shared<State>()) {
    m_state->on_activated = std::move(activated);
    GError* error = nullptr;
    m_state->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!m_state->bus) {
        on_unavailable(kNoShortcutPortal + std::string("（") + take_error(error) + "）");
        return;
    }
    // Subscribed here, so that the activations arrive on the main loop.
    m_state->watch = g_dbus_connection_signal_subscribe(m_state->bus, kPortalName, kGlobalShortcuts, "Activated",
                                                        kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_activated,
                                                        m_state.get(), nullptr);
    std::thread([state = m_state, shortcuts = std::move(shortcuts), on_unavailable = std::move(on_unavailable)] {
        Status bound = bind(*state, shortcuts);
        std::lock_guard lock(state->mutex);
        if (!bound && !state->closed) on_unavailable(bound.error());
    }).detach();
}

PortalShortcuts::~PortalShortcuts() {
    if (!m_state->bus) return;
    g_dbus_connection_signal_unsubscribe(m_state->bus, m_state->watch);
    m_state->close_session();
}

}  // namespace vornel::platform::portal
