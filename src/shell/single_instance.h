#pragma once

#include <functional>
#include <string>

typedef struct _GSocketService GSocketService;

namespace vornel::shell {

// One Vornel per user and display: two would fight over the shortcuts and the tray. The first
// one listens on an abstract local socket; a later start asks it to show its library and exits.
class SingleInstance {
public:
    enum class Role { First, AlreadyRunning };

    // Main loop only. `on_show_request` runs on the main loop when a later start knocks.
    static SingleInstance claim(std::function<void()> on_show_request);
    ~SingleInstance();
    SingleInstance(SingleInstance&& other) noexcept;
    SingleInstance& operator=(SingleInstance&&) = delete;

    Role role() const { return m_role; }

private:
    SingleInstance() = default;
    Role m_role = Role::First;
    GSocketService* m_service = nullptr;
    std::function<void()>* m_callback = nullptr;
};

}  // namespace vornel::shell
