#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vornel {

// Interrupts a running https_get from any thread: a blocked connect or read returns at once.
// Thread-safe.
class HttpsCancel {
public:
    HttpsCancel();
    ~HttpsCancel();
    HttpsCancel(const HttpsCancel&) = delete;
    HttpsCancel& operator=(const HttpsCancel&) = delete;

    void cancel();
    bool cancelled() const;
    void* native() const;  // the GCancellable

private:
    void* m_cancellable;
};

struct HttpsOptions {
    // Certificates to trust instead of the system's (a test's own authority).
    std::filesystem::path ca_file;
    // A connect, or a read of the body, that waits longer than this fails.
    unsigned io_timeout_secs = 30;
    std::shared_ptr<HttpsCancel> cancel;
};

// Inline text of a cancelled read, for callers that tell it apart from other failures.
inline constexpr std::string_view kHttpsCancelled = "已取消";

// The body of a response, read in pieces on the thread that called https_get.
class HttpsBody {
public:
    virtual ~HttpsBody() = default;
    // Up to `buffer.size()` bytes; 0 at the end of the body. The error is the client's text, or
    // kHttpsCancelled.
    virtual Result<size_t> read(std::span<char> buffer) = 0;
};

// Sends a GET for an https:// URL (redirects followed, never to another scheme) and, when the
// answer's status is below 400, hands its body to `consume` and returns what that returns.
// Otherwise the error is the client's description ("HTTP 404 Not Found", a TLS or resolver text).
// Blocking: call from a worker; each call uses a client of its own.
using BodyConsumer = std::function<Status(HttpsBody& body)>;
Status https_get(std::string_view url, const HttpsOptions& options, const BodyConsumer& consume);

}  // namespace vornel
