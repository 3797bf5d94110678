/*
 * Starts the loopback media server and keeps it for the door's lifetime, handing its base URL to
 * the caller.
 */
#include "shell/media_door.h"

#include "base/log.h"
#include "core/projects/loopback_door.h"

namespace vornel::shell {

MediaDoor::MediaDoor(MediaDoorLimits limits) : m_limits(limits) {}

MediaDoor::~MediaDoor() = default;

Result<std::string> MediaDoor::start() {
    // The server is stored only on success, so a failed start leaves the door unstarted.
    if (m_server) return make_error("媒体服务已在运行");
    auto server = LoopbackServer::start({"媒体门", targets::projects_media, "vornel-media", m_limits}, media_door_route);
    if (!server) return prefixed("媒体服务启动失败: ", server.error());
    m_server = std::move(*server);
    return m_server->base_url();
}

}  // namespace vornel::shell
