#include "platform/linux/x11_own_window_eraser.h"

#include <cstring>
#include <utility>

#include "platform/linux/x11_extensions.h"

namespace vornel::platform::x11 {

bool OwnWindowEraser::supported(Display* display) {
    return has_window_pixmaps(display) && has_extension(display, XRenderQueryExtension);
}

std::unique_ptr<OwnWindowEraser> OwnWindowEraser::start(Display* display, Window root, const Box& area,
                                                        ServerImage::Transfer transfer) {
    std::unique_ptr<OwnWindowEraser> eraser(
        new OwnWindowEraser(display, root, area, transfer, CaptureAtoms::intern(display)));
    ErrorTrap trap;
    // Every top-level window gets a pixmap of its own (the server keeps drawing them on the
    // screen as before); a compositing manager has done this already.
    XCompositeRedirectSubwindows(display, root, CompositeRedirectAutomatic);
    // Held while the list is read, so no change falls between the list and the events.
    XGrabServer(display);
    XSelectInput(display, root, SubstructureNotifyMask | PropertyChangeMask);
    eraser->m_stack.read();
    XUngrabServer(display);
    eraser->m_wallpaper.read();
    trap.sync(display);
    return eraser;
}

OwnWindowEraser::OwnWindowEraser(Display* display, Window root, const Box& area, ServerImage::Transfer transfer,
                                 const CaptureAtoms& atoms)
    : m_display(display),
      m_root(root),
      m_area(area),
      m_transfer(transfer),
      m_visual(DefaultVisual(display, DefaultScreen(display))),
      m_depth(DefaultDepth(display, DefaultScreen(display))),
      m_root_format(XRenderFindVisualFormat(display, m_visual)),
      m_stack(display, root, atoms),
      m_wallpaper(display, root, m_root_format, atoms) {}

OwnWindowEraser::~OwnWindowEraser() {
    m_patches.clear();
    if (m_scratch_picture) XRenderFreePicture(m_display, m_scratch_picture);
    if (m_scratch) XFreePixmap(m_display, m_scratch);
}

void OwnWindowEraser::handle(const XEvent& event) {
    m_stack.handle(event);
    if (event.type == PropertyNotify) m_wallpaper.handle(event.xproperty);
}

void OwnWindowEraser::erase(ServerImage& picture) {
    size_t index = 0;
    for (const WindowStack::TopLevel& top_level : m_stack.windows()) {
        if (!top_level.mapped || top_level.role != WindowStack::Role::Own) continue;
        const Box box = top_level.bounds.intersect(m_area);
        if (!box.empty()) paint_without_own_windows(box, index++, picture);
    }
}

// Paints `box` as it would look without this process's windows, then copies it into `picture`.
void OwnWindowEraser::paint_without_own_windows(const Box& box, size_t index, ServerImage& picture) {
    if (!m_scratch) {
        m_scratch =
            XCreatePixmap(m_display, m_root, unsigned(m_area.width), unsigned(m_area.height), unsigned(m_depth));
        m_scratch_picture = XRenderCreatePicture(m_display, m_scratch, m_root_format, 0, nullptr);
    }
    const int left = box.x - m_area.x;
    const int top = box.y - m_area.y;
    m_wallpaper.paint(m_scratch_picture, box, left, top);
    for (const WindowStack::TopLevel& top_level : m_stack.windows()) {
        if (!top_level.mapped || !top_level.format || top_level.role == WindowStack::Role::Own) continue;
        const Box part = top_level.bounds.intersect(box);
        if (part.empty()) continue;
        const Pixmap pixmap = XCompositeNameWindowPixmap(m_display, top_level.id);
        const Picture window_picture = XRenderCreatePicture(m_display, pixmap, top_level.format, 0, nullptr);
        const bool translucent = top_level.format->type == PictTypeDirect && top_level.format->direct.alphaMask;
        XRenderComposite(m_display, translucent ? PictOpOver : PictOpSrc, window_picture, 0, m_scratch_picture,
                         part.x - top_level.bounds.x, part.y - top_level.bounds.y, 0, 0, part.x - m_area.x,
                         part.y - m_area.y, unsigned(part.width), unsigned(part.height));
        XRenderFreePicture(m_display, window_picture);
        XFreePixmap(m_display, pixmap);
    }

    if (m_patches.size() <= index) m_patches.resize(index + 1);
    auto& patch = m_patches[index];
    if (!patch || patch->width() != uint32_t(box.width) || patch->height() != uint32_t(box.height)) {
        auto created =
            ServerImage::create(m_display, m_visual, m_depth, uint32_t(box.width), uint32_t(box.height), m_transfer);
        patch = created ? std::move(created).value() : nullptr;
        if (!patch) return;
    }
    if (!patch->read(m_scratch, left, top)) return;
    for (int y = 0; y < box.height; ++y)
        std::memcpy(picture.row(uint32_t(top + y)) + size_t(left) * 4, patch->row(uint32_t(y)), size_t(box.width) * 4);
}

}  // namespace vornel::platform::x11
