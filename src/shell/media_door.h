#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/loopback_server.h"
#include "base/result.h"

namespace vornel::shell {

// The door keeps the loopback server's limits, which suit WebKit's handful of connections per host.
using MediaDoorLimits = LoopbackLimits;
inline constexpr size_t kMediaDoorMaxConnections = MediaDoorLimits{}.max_connections;
inline constexpr size_t kMediaDoorMaxHeadBytes = MediaDoorLimits{}.max_head_bytes;

// The loopback HTTP door to the media handler, for what WebKit's media player fetches (it cannot
// read a custom scheme): the door's route (core/projects/loopback_door.h) on a loopback server
// of its own thread ("vornel-media"), so that large reads never stall the windows.
class MediaDoor {
public:
    explicit MediaDoor(MediaDoorLimits limits = {});
    ~MediaDoor();  // stops the server and joins its thread
    MediaDoor(const MediaDoor&) = delete;
    MediaDoor& operator=(const MediaDoor&) = delete;

    // Starts listening. Main thread, once. The result is the base URL, "http://127.0.0.1:PORT/SECRET/".
    Result<std::string> start();

private:
    MediaDoorLimits m_limits;
    std::unique_ptr<LoopbackServer> m_server;
};

}  // namespace vornel::shell
