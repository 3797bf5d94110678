/*
 * Answers WebKit's requests for two private URL schemes, one from resources built into the program
 * and one from project files. The two handlers each find a status, headers and a body, and finish
 * turns them into a WebKit response. A missing page ends the load with an error, while the status
 * of the media handler, good or bad, travels back as an HTTP status.
 */
#include "shell/url_schemes.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <string>
#include <string_view>

#include "base/content_type.h"
#include "base/paths.h"
#include "core/projects/media_protocol.h"

namespace vornel::shell {

namespace {

// Request paths bring their own leading slash, so "/index.html" becomes
// "/app/vornel/pages/index.html".
constexpr const char* kPagesResourceRoot = "/app/vornel/pages";

void finish(WebKitURISchemeRequest* request, int status, const std::vector<std::pair<std::string, std::string>>& headers,
            const std::string& body) {
    // Copies the body, so the caller's string may go before WebKit has read the stream.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    // The response takes ownership of these headers, so they are not freed below with the other
    // objects.
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    // Replaces any content type set before it, so Content-Type travels among the headers.
    webkit_uri_scheme_response_set_http_headers(response, soup_headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    GBytes* data = g_resources_lookup_data((kPagesResourceRoot + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!data) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "没有这个页面: %s", path.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(data, &size));
    const std::string_view type = content_type_for(path, ContentTypes::MediaAndWeb);
    // The size is passed along because a resource such as an image may contain zero bytes, where a
    // plain C string would end.
    finish(request, 200, {{"Content-Type", std::string(type)}, {"Cache-Control", "no-cache"}}, std::string(bytes, size));
    g_bytes_unref(data);
}

void serve_media(WebKitURISchemeRequest* request, gpointer) {
    // The range stays nullopt without a Range header, so the handler can tell a request for the
    // whole file from one for a part.
    MediaRequest media{media_url_path(webkit_uri_scheme_request_get_uri(request)), std::nullopt};
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* range = soup_message_headers_get_one(headers, "Range")) media.range = range;
    }
    const MediaResponse response = handle_media_request(projects_root(), media);
    finish(request, response.status, response.headers, response.body);
}

}  // namespace

void register_url_schemes(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, kAppScheme, serve_page, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, "media", serve_media, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const char* scheme : {kAppScheme, "media"}) {
        // Secure keeps content of these schemes from being blocked as mixed content. CORS-enabled
        // lets a page make cross-origin requests to them, which it needs because the pages and the
        // media have different origins.
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
}

}  // namespace vornel::shell
