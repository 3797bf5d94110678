#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace vornel {

// The user-facing text of an errno value: "No such file or directory (os error 2)".
std::string errno_text(int err);

// Writes everything, going on after short writes and signals. Returns 0 or the errno.
int write_all(int fd, std::string_view bytes);

// Forces the file's data to stable storage, retrying when a signal interrupts. Returns 0 or the errno.
int sync_to_disk(int fd);

// Owns a file descriptor; closes it when it goes out of scope.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Closes now and reports the close's own error (0 or errno): a late write error the file
    // system reports on close must not be lost.
    int close();
    void reset();

private:
    int m_fd;
};

}  // namespace vornel
