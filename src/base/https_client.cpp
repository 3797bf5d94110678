/*
 * Performs one blocking HTTPS GET with libsoup and streams the answer to a callback. https_get
 * checks the scheme, sets up a session for this call alone, sends the request, then checks the
 * status and the address reached after redirects before the consumer can read a byte. The consumer
 * pulls the body through SoupBody, which borrows the stream and the cancellable from https_get.
 * That cancellable, owned by HttpsCancel, interrupts both the send and the body reads.
 */
#include "base/https_client.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <string>

namespace vornel {

namespace {

template <class T>
struct GObjectPtr {
    T* p = nullptr;
    ~GObjectPtr() {
        if (p) g_object_unref(p);
    }
};

struct GErrorPtr {
    GError* p = nullptr;
    ~GErrorPtr() {
        if (p) g_error_free(p);
    }
    // Cancellation gets the fixed text instead of GLib's translatable message, so that callers can
    // compare against it.
    std::string text() const {
        if (!p) return "未知错误";
        if (g_error_matches(p, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return std::string(kHttpsCancelled);
        return p->message;
    }
};

// The client's work belongs to a main context of this call's own, pushed on this thread for as
// long as the call lasts, so that it never reaches into the program's main loop.
class ThreadContext {
public:
    ThreadContext() : m_context(g_main_context_new()) { g_main_context_push_thread_default(m_context); }
    ~ThreadContext() {
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

private:
    GMainContext* m_context;
};

class SoupBody final : public HttpsBody {
public:
    SoupBody(GInputStream* stream, GCancellable* cancellable) : m_stream(stream), m_cancellable(cancellable) {}
    Result<size_t> read(std::span<char> buffer) override {
        GErrorPtr error;
        // May give fewer bytes than asked for. An empty buffer also yields 0, which a caller would
        // take for the end of the body.
        const gssize n = g_input_stream_read(m_stream, buffer.data(), buffer.size(), m_cancellable, &error.p);
        if (n < 0) return make_error(error.text());
        return static_cast<size_t>(n);
    }

private:
    GInputStream* m_stream;
    GCancellable* m_cancellable;
};

// Null, the result of a failed parse, counts as not HTTPS.
bool is_https(GUri* uri) { return uri && g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0; }

}  // namespace

HttpsCancel::HttpsCancel() : m_cancellable(g_cancellable_new()) {}
HttpsCancel::~HttpsCancel() { g_object_unref(m_cancellable); }
// Cancellation sticks: a later https_get given the same object fails too.
void HttpsCancel::cancel() { g_cancellable_cancel(G_CANCELLABLE(m_cancellable)); }
bool HttpsCancel::cancelled() const { return g_cancellable_is_cancelled(G_CANCELLABLE(m_cancellable)); }
void* HttpsCancel::native() const { return m_cancellable; }

Status https_get(std::string_view url, const HttpsOptions& options, const BodyConsumer& consume) {
    const std::string address(url);
    GUri* parsed = g_uri_parse(address.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    const bool secure = is_https(parsed);
    if (parsed) g_uri_unref(parsed);
    if (!secure) return make_error("不是 HTTPS 地址: " + address);

    // Declared before the session, message and stream so that it is destroyed after them, while
    // their context still exists.
    ThreadContext context;
    GObjectPtr<SoupSession> session{soup_session_new()};
    soup_session_set_timeout(session.p, options.io_timeout_secs);
    if (!options.ca_file.empty()) {
        GErrorPtr error;
        GObjectPtr<GTlsDatabase> database{g_tls_file_database_new(options.ca_file.c_str(), &error.p)};
        if (!database.p) return make_error(error.text());
        soup_session_set_tls_database(session.p, database.p);
    }
    GObjectPtr<SoupMessage> message{soup_message_new("GET", address.c_str())};
    if (!message.p) return make_error("无效的地址: " + address);

    GCancellable* cancellable = options.cancel ? G_CANCELLABLE(options.cancel->native()) : nullptr;
    GErrorPtr error;
    // Returns once the response headers are in. An HTTP error status still yields a stream, so
    // null means that the exchange itself failed and the status needs its own check.
    GObjectPtr<GInputStream> stream{soup_session_send(session.p, message.p, cancellable, &error.p)};
    if (!stream.p) return make_error(error.text());
    const guint status = soup_message_get_status(message.p);
    if (status >= 400) {
        const char* reason = soup_message_get_reason_phrase(message.p);
        // Without a reason phrase the text is just "HTTP 404".
        return make_error("HTTP " + std::to_string(status) + (reason && *reason ? std::string(" ") + reason : ""));
    }
    // A redirect may lead anywhere; the body is taken only over TLS.
    if (GUri* final_uri = soup_message_get_uri(message.p); !is_https(final_uri)) {
        char* where = g_uri_to_string(final_uri);
        std::string text = std::string("重定向到了非 HTTPS 地址: ") + (where ? where : "");
        g_free(where);
        return make_error(std::move(text));
    }
    // Valid only during the call to `consume`, which must not keep a reference to it.
    SoupBody body(stream.p, cancellable);
    Status consumed = consume(body);
    // Closed without the cancellable, so a cancelled call closes too; the consumer's status alone
    // decides the result.
    g_input_stream_close(stream.p, nullptr, nullptr);
    return consumed;
}

}  // namespace vornel
