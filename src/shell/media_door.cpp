#include "shell/media_door.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <future>

#include "base/paths.h"
#include "base/worker_pool.h"
#include "core/projects/loopback_door.h"
#include "core/projects/media_protocol.h"

namespace vornel::shell {

namespace {

struct DoorState {
    std::string secret;
    std::string bound_host;  // "127.0.0.1:PORT"
};

void on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer user_data) {
    const auto* state = static_cast<const DoorState*>(user_data);
    const char* method = soup_server_message_get_method(message);
    SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(message);
    const char* host = soup_message_headers_get_one(request_headers, "Host");
    const auto media_path = media_path_behind_door(path ? path : "", host ? host : "", state->secret, state->bound_host);
    if (!media_path || (g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0)) {
        soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
        return;
    }

    MediaRequest request{*media_path, std::nullopt};
    if (const char* range = soup_message_headers_get_one(request_headers, "Range")) request.range = range;
    const MediaResponse response = handle_media_request(projects_root(), request);

    soup_server_message_set_status(message, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    std::string content_type = "application/octet-stream";
    for (const auto& [name, value] : response.headers) {
        // libsoup writes these two itself from the body it is given.
        if (name == "Content-Type") content_type = value;
        else if (name != "Content-Length") soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    soup_server_message_set_response(message, content_type.c_str(), SOUP_MEMORY_COPY, response.body.data(),
                                     response.body.size());
}

}  // namespace

Result<std::string> MediaDoor::start() {
    std::promise<Result<std::string>> started;
    auto result = started.get_future();
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    m_thread = std::thread([this, &started] {
        set_thread_name("vornel-media");
        g_main_context_push_thread_default(m_context);
        DoorState state{random_secret(), {}};
        SoupServer* server = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(server, nullptr, on_request, &state, nullptr);
        GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
        GError* error = nullptr;
        const gboolean listening = soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &error);
        g_object_unref(address);
        g_object_unref(loopback);
        if (!listening) {
            started.set_value(make_error(std::string("媒体服务启动失败: ") + (error ? error->message : "")));
            if (error) g_error_free(error);
            g_object_unref(server);
            g_main_context_pop_thread_default(m_context);
            return;
        }
        GSList* uris = soup_server_get_uris(server);
        const int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        state.bound_host = "127.0.0.1:" + std::to_string(port);
        started.set_value("http://" + state.bound_host + "/" + state.secret + "/");

        g_main_loop_run(m_loop);
        soup_server_disconnect(server);
        g_object_unref(server);
        g_main_context_pop_thread_default(m_context);
    });
    return result.get();
}

MediaDoor::~MediaDoor() {
    if (m_loop) {
        g_main_context_invoke(m_context, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, m_loop);
    }
    if (m_thread.joinable()) m_thread.join();
    if (m_loop) g_main_loop_unref(m_loop);
    if (m_context) g_main_context_unref(m_context);
}

}  // namespace vornel::shell
