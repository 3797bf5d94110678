/*
 * Sets up a loopback server's listening socket and wake descriptor, and gives its poll loop the
 * calls to read from clients and to be woken.
 */
#include "base/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace vornel {

Result<LoopbackListener> listen_on_loopback(int backlog) {
    LoopbackListener listener;
    listener.socket = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t address_size = sizeof address;
    // The port is still 0 here, which makes bind pick a free one; getsockname writes the chosen
    // port back for the host text.
    if (!listener.socket || ::bind(listener.socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.socket.get(), backlog) != 0 ||
        ::getsockname(listener.socket.get(), reinterpret_cast<sockaddr*>(&address), &address_size) != 0) {
        return make_error(errno_text(errno));
    }
    listener.wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!listener.wake) return make_error(errno_text(errno));
    listener.host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    return listener;
}

Received receive_some(int socket, std::string& buffer, size_t room) {
    const size_t held = buffer.size();
    // room must be above 0: recv returns 0 for an empty buffer, which would read as Closed.
    buffer.resize(held + room);
    const ssize_t n = ::recv(socket, buffer.data() + held, room, 0);
    // Drops the unfilled tail; after an error (-1) the buffer is back to what it held.
    buffer.resize(held + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Received::Nothing;
    return n <= 0 ? Received::Closed : Received::Bytes;
}

void wake_loop(const UniqueFd& wake) {
    // An eventfd takes eight-byte integers and stays readable until its counter is read.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake.get(), &one, sizeof one);
}

}  // namespace vornel
