/*
 * Keeps a Render picture of the pixmap that the root's wallpaper properties name, makes it anew
 * when one of them changes, and paints parts of it on request. m_picture is 0 until read() finds a
 * usable pixmap.
 */
#include "platform/linux/x11_wallpaper.h"

namespace vornel::platform::x11 {

Wallpaper::Wallpaper(Display* display, Window root, XRenderPictFormat* format, const CaptureAtoms& atoms)
    : m_display(display),
      m_root(root),
      m_format(format),
      m_xrootpmap_id(atoms.xrootpmap_id),
      m_esetroot_pmap_id(atoms.esetroot_pmap_id) {}

Wallpaper::~Wallpaper() {
    if (m_picture) XRenderFreePicture(m_display, m_picture);
}

void Wallpaper::read() {
    if (m_picture) XRenderFreePicture(m_display, m_picture);
    m_picture = 0;
    for (Atom property : {m_xrootpmap_id, m_esetroot_pmap_id}) {
        const auto pixmap = read_longs(m_display, m_root, property, XA_PIXMAP);
        if (!pixmap || pixmap->empty()) continue;
        // The setter may have gone and taken its pixmap along.
        const auto geometry = read_geometry(m_display, pixmap->front());
        // Render refuses a format whose depth differs from the pixmap's. Such a pixmap is passed
        // over, and the second property still gets its turn.
        if (!geometry || int(geometry->depth) != DefaultDepth(m_display, DefaultScreen(m_display))) continue;
        XRenderPictureAttributes attributes{};
        // A pixmap smaller than the root is tiled: with one 64 pixels wide, column 100 comes from
        // its column 36.
        attributes.repeat = RepeatNormal;
        m_picture = XRenderCreatePicture(m_display, pixmap->front(), m_format, CPRepeat, &attributes);
        return;
    }
}

void Wallpaper::handle(const XPropertyEvent& event) {
    if (event.window == m_root && (event.atom == m_xrootpmap_id || event.atom == m_esetroot_pmap_id)) read();
}

void Wallpaper::paint(Picture target, const Box& box, int x, int y) const {
    XRenderComposite(m_display, PictOpSrc, m_picture, 0, target, box.x, box.y, 0, 0, x, y, unsigned(box.width),
                     unsigned(box.height));
}

}  // namespace vornel::platform::x11
