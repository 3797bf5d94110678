#pragma once

#include <cstdint>
#include <memory>

#include "base/result.h"
#include "platform/screen_capture.h"
// Last: the X headers define macros such as None.
#include "platform/linux/x11_connection.h"

namespace vornel::platform::x11 {

// A picture of an area of a window or pixmap that the server writes into: a shared memory
// segment when MIT-SHM works on this connection, else a plain GetImage reply. Not thread-safe:
// the one thread that uses its connection uses it.
class ServerImage {
public:
    enum class Transfer { SharedMemory, Reply };

    // The segment is attached without waiting for a failure: `transfer` must come from
    // probe_transfer on the same connection.
    static Result<std::unique_ptr<ServerImage>> create(Display* display, Visual* visual, int depth, uint32_t width,
                                                       uint32_t height, Transfer transfer);

    // Once per connection: whether the server can attach a segment of ours (not over a network,
    // nor when it runs in another IPC namespace). Call with no ErrorTrap active.
    static Transfer probe_transfer(Display* display, Visual* visual, int depth);

    ~ServerImage();
    ServerImage(const ServerImage&) = delete;
    ServerImage& operator=(const ServerImage&) = delete;

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }

    // The area at (x, y) of `drawable`, which has the image's depth. False when the server
    // refused (the area is not inside it, the drawable has gone, …).
    bool read(Drawable drawable, int x, int y);

    // Puts the image's pixels into `drawable` at (x, y). The server takes them in order with
    // this connection's other requests, so the next read() cannot overwrite them before.
    void write(Drawable drawable, GC gc, int x, int y);

    // 32-bit pixels, blue in the lowest byte: what a frame holds.
    Status check_bgra() const;

    uint32_t bytes_per_row() const { return uint32_t(m_image->bytes_per_line); }

    uint8_t* row(uint32_t y) {
        return reinterpret_cast<uint8_t*>(m_image->data) + size_t(y) * uint32_t(m_image->bytes_per_line);
    }

    // After a successful read; valid until the next one.
    BgraView view() const {
        return {reinterpret_cast<const uint8_t*>(m_image->data), m_width, m_height, uint32_t(m_image->bytes_per_line)};
    }

private:
    ServerImage(Display* display, Visual* visual, int depth, uint32_t width, uint32_t height)
        : m_display(display), m_visual(visual), m_depth(depth), m_width(width), m_height(height) {}

    Status attach_segment();
    Status allocate_in_memory();

    Display* m_display;
    Visual* m_visual;
    int m_depth;
    uint32_t m_width;
    uint32_t m_height;
    XImage* m_image = nullptr;
    XShmSegmentInfo m_segment{};
    bool m_attached = false;
};

}  // namespace vornel::platform::x11
