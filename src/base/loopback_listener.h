#pragma once

#include <string>

#include "base/file_io.h"
#include "base/result.h"

namespace vornel {

// A listening TCP socket on 127.0.0.1 at a port the system picks, with the eventfd that wakes
// its server's poll loop when the server is to stop. Both non-blocking.
struct LoopbackListener {
    UniqueFd socket;
    UniqueFd wake;
    std::string host;  // "127.0.0.1:PORT": what a request's Host field must say
};

// The error is the system's text.
Result<LoopbackListener> listen_on_loopback(int backlog);
// Makes the wake descriptor readable. Thread-safe.
void wake_loop(const UniqueFd& wake);

enum class Received { Bytes, Nothing, Closed };
// Appends at most `room` bytes from the non-blocking socket to `buffer`. Closed: the peer
// ended the connection or it failed.
Received receive_some(int socket, std::string& buffer, size_t room);

}  // namespace vornel
