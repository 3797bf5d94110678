#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"

// The loopback way in for encoded export frames, because the bridge cannot carry binary data
// and Base64 costs the page and the core a copy and a pass each:
//
//   page ──POST /SECRET/frames/N (body: one JPEG)──▶ vornel-export thread ──sink──▶ encoder
//
// Bound to 127.0.0.1 on a random port; only requests whose path begins with a random 128-bit
// secret and whose Host is the bound address are taken. Frames must come in order, one request
// each; a frame is answered once the sink has it, so a page that waits for its answers never
// runs ahead of the encoder by more than what it keeps in flight.
namespace vornel {

struct FrameIntakeLimits {
    size_t max_frame_bytes = 64u << 20;
    size_t max_connections = 8;
    std::chrono::milliseconds header_timeout{10'000};
    // No byte of a body for this long, or no request on a kept-alive connection.
    std::chrono::milliseconds stall_timeout{30'000};
};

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

    class Loop;

private:
    FrameIntake() = default;

    std::string m_url;
    std::unique_ptr<Loop> m_loop;
    std::thread m_thread;
};

}  // namespace vornel
