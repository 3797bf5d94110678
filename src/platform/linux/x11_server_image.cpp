/*
 * Carries a rectangle of pixels between an X drawable and this process, in a segment shared with
 * the server or in ordinary memory. probe_transfer finds out which way works, create() sets up
 * storage for it, and read() and write() then move whole images. A non-null m_segment.shmaddr
 * marks the shared way throughout, while m_attached tells only whether the server has to detach.
 */
#include "platform/linux/x11_server_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace vornel::platform::x11 {

Result<std::unique_ptr<ServerImage>> ServerImage::create(Display* display, Visual* visual, int depth, uint32_t width,
                                                         uint32_t height, Transfer transfer) {
    std::unique_ptr<ServerImage> image(new ServerImage(display, visual, depth, width, height));
    // The pixels exist from the start, so that they can be written before anything was read.
    TRY(transfer == Transfer::SharedMemory ? image->attach_segment() : image->allocate_in_memory());
    return image;
}

// The extension can be present while the server cannot reach our memory, so a 1 × 1 segment is
// really attached. XShmAttach has no reply: a refusal arrives as an X error, which the trap
// collects.
ServerImage::Transfer ServerImage::probe_transfer(Display* display, Visual* visual, int depth) {
    if (!XShmQueryExtension(display)) return Transfer::Reply;
    ServerImage probe(display, visual, depth, 1, 1);
    ErrorTrap trap;
    if (!probe.attach_segment()) return Transfer::Reply;
    if (trap.sync(display) == 0) return Transfer::SharedMemory;
    probe.m_attached = false;  // the server refused it: nothing to detach
    return Transfer::Reply;
}

ServerImage::~ServerImage() {
    if (m_attached) XShmDetach(m_display, &m_segment);
    if (m_image) {
        // A shared image's data is the segment, not Xlib's to free.
        if (m_segment.shmaddr) m_image->data = nullptr;
        XDestroyImage(m_image);
    }
    if (m_segment.shmaddr) shmdt(m_segment.shmaddr);
}

bool ServerImage::read(Drawable drawable, int x, int y) {
    if (m_segment.shmaddr) return XShmGetImage(m_display, drawable, m_image, x, y, AllPlanes);
    XImage* image = XGetImage(m_display, drawable, x, y, m_width, m_height, AllPlanes, ZPixmap);
    if (!image) return false;
    // The old image goes only once the new one is there, so a failed XGetImage keeps the earlier
    // pixels. Pointers into the old rows end here.
    if (m_image) XDestroyImage(m_image);
    m_image = image;
    return true;
}

void ServerImage::write(Drawable drawable, GC gc, int x, int y) {
    if (m_segment.shmaddr) {
        // The request carries no pixels: the server takes them from the segment when it gets to
        // it, so rows changed before then can show up in the drawable. XPutImage sends a copy
        // instead.
        XShmPutImage(m_display, drawable, gc, m_image, 0, 0, x, y, m_width, m_height, False);
    } else {
        XPutImage(m_display, drawable, gc, m_image, 0, 0, x, y, m_width, m_height);
    }
}

Status ServerImage::check_bgra() const {
    const Visual* visual = m_visual;
    // A pixel 0x00112233 must lie in memory as the bytes 33 22 11 00, hence the low byte first and
    // the masks below.
    if (m_image && (m_image->bits_per_pixel != 32 || m_image->byte_order != LSBFirst))
        return make_error("不支持的屏幕像素格式（每像素 " + std::to_string(m_image->bits_per_pixel) + " 位）");
    if ((m_depth != 24 && m_depth != 32) || visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 ||
        visual->blue_mask != 0xFF)
        return make_error("不支持的屏幕像素格式（色深 " + std::to_string(m_depth) + "）");
    return {};
}

Status ServerImage::allocate_in_memory() {
    m_image = XCreateImage(m_display, m_visual, unsigned(m_depth), ZPixmap, 0, nullptr, m_width, m_height, 32, 0);
    if (!m_image) return make_error("无法创建屏幕图像");
    // XDestroyImage frees the pixels with free().
    m_image->data = static_cast<char*>(std::calloc(size_t(m_image->bytes_per_line) * m_height, 1));
    if (!m_image->data) return make_error("无法创建屏幕图像");
    return {};
}

Status ServerImage::attach_segment() {
    m_image = XShmCreateImage(m_display, m_visual, unsigned(m_depth), ZPixmap, nullptr, &m_segment, m_width, m_height);
    if (!m_image) return make_error("无法创建屏幕图像");
    const size_t bytes = size_t(m_image->bytes_per_line) * m_height;
    m_segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (m_segment.shmid < 0) return make_error("无法分配共享内存");
    void* address = shmat(m_segment.shmid, nullptr, 0);
    // shmat reports failure as -1, not null. Nobody is attached then, so the id is removed at
    // once; otherwise it would outlive the process.
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(m_segment.shmid, IPC_RMID, nullptr);
        return make_error("无法映射共享内存");
    }
    m_segment.shmaddr = m_image->data = static_cast<char*>(address);
    m_segment.readOnly = False;
    XShmAttach(m_display, &m_segment);
    m_attached = true;
    // Once the server holds it, the segment can be marked to vanish with its last user.
    XSync(m_display, False);
    shmctl(m_segment.shmid, IPC_RMID, nullptr);
    return {};
}

}  // namespace vornel::platform::x11
