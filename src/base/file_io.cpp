#include "base/file_io.h"
#include "base/random.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vornel {

std::string io_error_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::string errno_text(int err) { return io_error_text(std::error_code(err, std::generic_category())); }

Result<std::string> read_text_file(const std::filesystem::path& path, uint64_t max_bytes) {
    // Non-blocking and checked: a FIFO or a device in a file's place must not stall the reader.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return make_error(errno_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return make_error(errno_text(errno));
    if (!S_ISREG(info.st_mode)) return make_error(kNotARegularFile);
    const auto too_large = [max_bytes] {
        const uint64_t mib = 1024 * 1024;
        return make_error("文件过大（超过 " + (max_bytes % mib == 0 ? std::to_string(max_bytes / mib) + " MiB"
                                                                : std::to_string(max_bytes) + " 字节") + "）");
    };
    if (static_cast<uint64_t>(info.st_size) > max_bytes) return too_large();
    std::string out;
    out.reserve(static_cast<size_t>(info.st_size));  // a large file is not copied again as the text grows
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(errno_text(errno));
        }
        if (n == 0) return out;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > max_bytes) return too_large();  // it grew while being read
    }
}

Status replace_file(const std::filesystem::path& path, std::string_view text) {
    return replace_file_with(path, [text](int fd) -> Status {
        if (const int err = write_all(fd, text)) return make_error(errno_text(err));
        return {};
    });
}

Status replace_file_with(const std::filesystem::path& path, const FileWriter& write) {
    // A name of its own for every write: two writers never share a temporary file, and O_EXCL
    // with O_NOFOLLOW never writes through a link someone planted under that name.
    const std::filesystem::path temporary =
        path.parent_path() / (".vornel-" + path.filename().string() + "." + random_hex(8) + ".tmp");
    const auto failed = [&](int err) {
        remove_quietly(temporary);
        return make_error(errno_text(err));
    };
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) return make_error(errno_text(errno));
    if (Status written = write(fd.get()); !written) {
        remove_quietly(temporary);
        return written;
    }
    if (const int err = fd.close()) return failed(err);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return failed(errno);
    return {};
}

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

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace vornel
