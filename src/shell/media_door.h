#pragma once

#include <memory>
#include <string>
#include <thread>

#include "base/result.h"

typedef struct _GMainLoop GMainLoop;
typedef struct _GMainContext GMainContext;

namespace vornel::shell {

// The loopback HTTP door to the media handler, for what WebKit's media player fetches (it cannot
// read a custom scheme). Bound to 127.0.0.1 on a random port; only paths that begin with a
// random 128-bit secret and carry the right Host header are answered. Runs on its own thread
// ("vornel-media") so large reads never stall the windows.
class MediaDoor {
public:
    MediaDoor() = default;
    ~MediaDoor();  // stops the server and joins its thread
    MediaDoor(const MediaDoor&) = delete;
    MediaDoor& operator=(const MediaDoor&) = delete;

    // Starts listening. Main thread, once. The result is the base URL, "http://127.0.0.1:PORT/SECRET/".
    Result<std::string> start();

private:
    std::thread m_thread;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
};

}  // namespace vornel::shell
