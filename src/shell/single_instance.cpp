#include "shell/single_instance.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <unistd.h>

#include <utility>

namespace vornel::shell {

namespace {

constexpr const char kShowLibrary[] = "show-library\n";

// Abstract socket names live per network namespace and vanish with the process: no stale files.
std::string socket_name() {
    const char* display = g_getenv("DISPLAY");
    return "app.vornel.Vornel." + std::to_string(::getuid()) + "." + (display ? display : "");
}

GSocketAddress* socket_address() {
    const std::string name = socket_name();
    return g_unix_socket_address_new_with_type(name.c_str(), static_cast<gint>(name.size()),
                                               G_UNIX_SOCKET_ADDRESS_ABSTRACT);
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer user_data) {
    char buffer[64] = {};
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    g_input_stream_read(in, buffer, sizeof buffer - 1, nullptr, nullptr);
    if (g_str_has_prefix(buffer, kShowLibrary)) (*static_cast<std::function<void()>*>(user_data))();
    return TRUE;
}

}  // namespace

SingleInstance SingleInstance::claim(std::function<void()> on_show_request) {
    SingleInstance instance;
    GSocketAddress* address = socket_address();

    // Someone listening already: hand over and step aside.
    GSocketClient* client = g_socket_client_new();
    GSocketConnection* connection =
        g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
    g_object_unref(client);
    if (connection) {
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
        g_output_stream_write_all(out, kShowLibrary, sizeof kShowLibrary - 1, nullptr, nullptr, nullptr);
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        g_object_unref(connection);
        g_object_unref(address);
        instance.m_role = Role::AlreadyRunning;
        return instance;
    }

    instance.m_callback = new std::function<void()>(std::move(on_show_request));
    instance.m_service = g_socket_service_new();
    // A failure to listen (a race with another start) leaves this one running on its own.
    g_socket_listener_add_address(G_SOCKET_LISTENER(instance.m_service), address, G_SOCKET_TYPE_STREAM,
                                  G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr);
    g_signal_connect(instance.m_service, "incoming", G_CALLBACK(on_incoming), instance.m_callback);
    g_socket_service_start(instance.m_service);
    g_object_unref(address);
    return instance;
}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : m_role(other.m_role),
      m_service(std::exchange(other.m_service, nullptr)),
      m_callback(std::exchange(other.m_callback, nullptr)) {}

SingleInstance::~SingleInstance() {
    if (m_service) {
        g_socket_service_stop(m_service);
        g_object_unref(m_service);
    }
    delete m_callback;
}

}  // namespace vornel::shell
