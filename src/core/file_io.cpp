#include "core/file_io.h"

#include <cerrno>
#include <system_error>
#include <unistd.h>

#include "core/project_store.h"

namespace vornel {

std::string errno_text(int err) { return io_error_text(std::error_code(err, std::generic_category())); }

int write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;  // no progress and no reason: give up rather than spin
        p += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

int sync_to_disk(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

int UniqueFd::close() {
    if (m_fd < 0) return 0;
    // Linux closes the descriptor even when close reports EINTR: never retry.
    const int rc = ::close(std::exchange(m_fd, -1));
    return rc == 0 || errno == EINTR ? 0 : errno;
}

void UniqueFd::reset() {
    if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
}

}  // namespace vornel
