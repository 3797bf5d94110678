#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/result.h"

namespace vornel {

// The user-facing text of an error code: "No such file or directory (os error 2)".
std::string io_error_text(const std::error_code& ec);
// The same for an errno value.
std::string errno_text(int err);


// Writes a hidden temporary file of its own beside `path` (".vornel-<name>.<random>.tmp") and
// renames it over `path`, so that readers see the old or the new file whole, concurrent writers
// never share the temporary file, and a failed write leaves no half file behind. The error is
// the system's text.
Status replace_file(const std::filesystem::path& path, std::string_view text);
// The same with the contents written by `write` into the temporary file's descriptor, for
// contents too large to hold; its error is the error of the whole.
using FileWriter = std::function<Status(int fd)>;
Status replace_file_with(const std::filesystem::path& path, const FileWriter& write);

inline constexpr const char* kNotARegularFile = "不是普通文件";

// Reads a whole regular file of at most `max_bytes`; the error is the system's text,
// kNotARegularFile, or "文件过大（超过 N MiB）".
Result<std::string> read_text_file(const std::filesystem::path& path, uint64_t max_bytes);

// Removes the file if it is there; a failure is left unreported (for files being given up on).
void remove_quietly(const std::filesystem::path& path);

// One file however it is named: the same device and inode.
inline bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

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
