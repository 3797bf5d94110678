#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/file_io.h"
#include "base/result.h"

namespace vornel {

// A pipe behind a large write buffer, so that a stream of frames of a few hundred kilobytes
// each reaches the reader in a few big writes instead of many small ones. Not thread-safe;
// one owner.
class BufferedPipeWriter {
public:
    static constexpr size_t kDefaultCapacity = 8u << 20;  // 8 388 608 bytes

    explicit BufferedPipeWriter(UniqueFd fd, size_t capacity = kDefaultCapacity);

    bool is_open() const { return static_cast<bool>(m_fd); }
    // Buffers the bytes, writing the buffer out first when they do not fit; a piece at least
    // as large as the buffer goes straight through. The error is the system's text; the bytes
    // then held are dropped, as the reader is gone.
    Status write(std::string_view bytes);
    Status flush();
    // Flushes and closes; the pipe is closed even when the flush fails.
    Status close();
    // Closes without writing what is held: for a reader that is being ended anyway.
    void discard();

private:
    UniqueFd m_fd;
    size_t m_capacity;
    std::string m_buffer;
};

}  // namespace vornel
