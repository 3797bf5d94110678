#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "base/result.h"

namespace vornel::shell {

// A request head must arrive whole this soon after the connection opens or its first byte.
inline constexpr std::chrono::milliseconds kMediaDoorHeaderTimeout{10'000};
// A kept-alive connection with no request in progress is closed after this long.
inline constexpr std::chrono::milliseconds kMediaDoorIdleTimeout{30'000};
// A client that takes no byte of its answer for this long is dropped.
inline constexpr std::chrono::milliseconds kMediaDoorSendStallTimeout{30'000};
// WebKit keeps a handful of connections per host; past this the door closes the longest idle
// one to make room, or leaves newcomers waiting when every connection is busy.
inline constexpr size_t kMediaDoorMaxConnections = 64;
inline constexpr size_t kMediaDoorMaxHeadBytes = 16 * 1024;

struct MediaDoorLimits {
    std::chrono::milliseconds header_timeout = kMediaDoorHeaderTimeout;
    std::chrono::milliseconds idle_timeout = kMediaDoorIdleTimeout;
    std::chrono::milliseconds send_stall_timeout = kMediaDoorSendStallTimeout;
    size_t max_connections = kMediaDoorMaxConnections;
};

// The loopback HTTP door to the media handler, for what WebKit's media player fetches (it cannot
// read a custom scheme). Bound to 127.0.0.1 on a random port; only paths that begin with a
// random 128-bit secret and carry the right Host header are answered. A small HTTP/1.1 server
// of its own on one thread ("vornel-media"), so that large reads never stall the windows and
// every byte a client can make it hold is bounded: heads by size and time, bodies refused
// unread, answers sent from the file a piece at a time.
class MediaDoor {
public:
    explicit MediaDoor(MediaDoorLimits limits = {});
    ~MediaDoor();  // stops the server and joins its thread
    MediaDoor(const MediaDoor&) = delete;
    MediaDoor& operator=(const MediaDoor&) = delete;

    // Starts listening. Main thread, once. The result is the base URL, "http://127.0.0.1:PORT/SECRET/".
    Result<std::string> start();

private:
    class Loop;

    MediaDoorLimits m_limits;
    std::unique_ptr<Loop> m_loop;
    std::thread m_thread;
};

}  // namespace vornel::shell
