/*
 * Collects small writes in memory and passes them to a descriptor in large pieces, keeping byte
 * order. After close() or discard(), write() and flush() fail with EBADF, while a second close()
 * succeeds.
 */
#include "core/export/buffered_pipe_writer.h"

#include <cerrno>

namespace vornel {

namespace {

Status written(int err) {
    if (err) return make_error(errno_text(err));
    return {};
}

}  // namespace

BufferedPipeWriter::BufferedPipeWriter(UniqueFd fd, size_t capacity)
    : m_fd(std::move(fd)), m_capacity(capacity == 0 ? 1 : capacity) {}

Status BufferedPipeWriter::write(std::string_view bytes) {
    if (!m_fd) return make_error(errno_text(EBADF));
    // Held bytes go out first to keep the order: with capacity 8, 5 held and 4 arriving, the 5 are
    // written and the 4 buffered.
    if (m_buffer.size() + bytes.size() > m_capacity) TRY(flush());
    if (bytes.size() >= m_capacity) return written(write_all(m_fd.get(), bytes));
    // Reserved once: the buffer never grows past its capacity.
    if (m_buffer.capacity() < m_capacity) m_buffer.reserve(m_capacity);
    m_buffer.append(bytes);
    return {};
}

Status BufferedPipeWriter::flush() {
    if (!m_fd) return make_error(errno_text(EBADF));
    if (m_buffer.empty()) return {};
    const int err = write_all(m_fd.get(), m_buffer);
    m_buffer.clear();
    return written(err);
}

Status BufferedPipeWriter::close() {
    if (!m_fd) return {};
    Status flushed = flush();
    const int err = m_fd.close();
    // Checked only after the descriptor is closed; a flush error takes precedence over a close
    // error.
    TRY(std::move(flushed));
    return written(err);
}

void BufferedPipeWriter::discard() {
    m_buffer.clear();
    m_fd.reset();
}

}  // namespace vornel
