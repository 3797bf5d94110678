#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/loopback_server.h"
#include "base/result.h"

// The loopback way in for encoded export frames, because the bridge cannot carry binary data
// and Base64 costs the page and the core a copy and a pass each:
//
//   page ──POST /SECRET/frames/N (body: one JPEG)──▶ vornel-export thread ──sink──▶ encoder
//
// A route of a loopback server (base/loopback_server.h): only requests whose path begins with
// its secret and whose Host is the bound address are taken. Frames must come in order, one
// request each; a frame is answered once the sink has it, so a page that waits for its answers
// never runs ahead of the encoder by more than what it keeps in flight.
namespace vornel {

struct FrameIntakeLimits {
    size_t max_frame_bytes = 64u << 20;
    // One page posts the frames, a few at a time.
    LoopbackLimits server{.max_connections = 8};
};

// The intake's rules for a request, without its answer: POST, a body of at most
// `max_frame_bytes`, the bound Host and a path of "/SECRET/frames/N" (N of at most 18 digits).
// Thread-safe.
LoopbackRoute frame_intake_rules(const LoopbackAddress& address, size_t max_frame_bytes);
// N of a target the rules admitted.
std::optional<uint64_t> frame_index(std::string_view target, const LoopbackAddress& address);

class FrameIntake {
public:
    // Runs on the intake's thread with each frame, in order. After its first error every later
    // frame is answered with that error's text.
    using Sink = std::function<Status(std::string_view frame)>;

    static Result<std::unique_ptr<FrameIntake>> start(Sink sink, FrameIntakeLimits limits = {});
    // Stops taking frames and joins the thread; a frame being handed to the sink is finished first.
    ~FrameIntake();
    FrameIntake(const FrameIntake&) = delete;
    FrameIntake& operator=(const FrameIntake&) = delete;

    // "http://127.0.0.1:PORT/SECRET/frames/": frame N is posted to this followed by N.
    const std::string& url() const { return m_url; }

private:
    explicit FrameIntake(Sink sink) : m_sink(std::move(sink)) {}

    LoopbackRoute route(const LoopbackAddress& address, size_t max_frame_bytes);
    HttpAnswer take_frame(uint64_t index, std::string_view frame);

    // Used on the server's thread only.
    Sink m_sink;
    uint64_t m_next = 0;
    std::string m_failure;

    std::string m_url;
    std::unique_ptr<LoopbackServer> m_server;  // last, so that it stops before what its route uses goes
};

}  // namespace vornel
