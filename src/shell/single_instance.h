#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/instance_protocol.h"

typedef struct _GSocketService GSocketService;

namespace vornel::shell {

// One Vornel per user and display: two would fight over the shortcuts and the tray. The first
// one listens on a socket in a folder only this user can enter ($XDG_RUNTIME_DIR, else a private
// folder in /tmp), named after the display however DISPLAY spells it; a later start passes it its
// request (show the library, the recorder bar or the newest project), waits briefly for its "ok"
// and exits. A listener that does not answer in
// time, or a socket file left behind, is replaced: that start runs on its own and says so.
class SingleInstance {
public:
    enum class Role { First, AlreadyRunning };

    // Main loop only. `request` goes to an instance already running; `on_request` runs on the
    // main loop when a later start knocks with its own.
    static SingleInstance claim(InstanceRequest request, std::function<void(InstanceRequest)> on_request);
    ~SingleInstance();
    SingleInstance(SingleInstance&& other) noexcept;
    SingleInstance& operator=(SingleInstance&&) = delete;

    Role role() const { return m_role; }

    struct Listener;

private:
    SingleInstance() = default;
    Role m_role = Role::First;
    GSocketService* m_service = nullptr;
    std::shared_ptr<Listener> m_listener;
    std::string m_socket_path;
    unsigned long m_socket_inode = 0;
};

}  // namespace vornel::shell
