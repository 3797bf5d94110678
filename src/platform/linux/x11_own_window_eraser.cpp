#include "platform/linux/x11_own_window_eraser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/linux/x11_extensions.h"

namespace vornel::platform::x11 {

namespace {

// Spots of the root tried, in a grid, for the desktop's colour when the area shows none of it.
constexpr int kRootGridColumns = 16;
constexpr int kRootGridRows = 9;

// Spots compared, in a grid, to tell whether the screen shows a place as it should.
constexpr int kCompareGrid = 16;
// How far a channel of a spot may be off (a translucent window blended with other rounding).
constexpr int kChannelTolerance = 8;

// Whether `patch` and the part of `picture` at (left, top) it stands for look the same: nine in
// ten spots of a grid alike, so that a window redrawn on top since leaves the verdict alone.
bool looks_alike(ServerImage& patch, ServerImage& picture, int left, int top) {
    const int width = int(patch.width());
    const int height = int(patch.height());
    int alike = 0;
    int spots = 0;
    for (int row = 0; row < kCompareGrid; ++row) {
        const int y = (2 * row + 1) * height / (2 * kCompareGrid);
        for (int column = 0; column < kCompareGrid; ++column) {
            const int x = (2 * column + 1) * width / (2 * kCompareGrid);
            const uint8_t* a = patch.row(uint32_t(y)) + size_t(x) * 4;
            const uint8_t* b = picture.row(uint32_t(top + y)) + size_t(left + x) * 4;
            bool same = true;
            for (int c = 0; c < 3; ++c) same = same && std::abs(int(a[c]) - int(b[c])) <= kChannelTolerance;
            alike += same ? 1 : 0;
            ++spots;
        }
    }
    return alike * 10 >= spots * 9;
}

bool contains(const std::vector<Box>& boxes, int x, int y) {
    for (const Box& box : boxes)
        if (x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height) return true;
    return false;
}

}  // namespace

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
      m_wallpaper(display, root, m_root_format, atoms),
      m_memory(area) {
    if (DrawnParts::supported(display)) m_drawn.emplace(display);
}

OwnWindowEraser::~OwnWindowEraser() {
    m_patches.clear();
    m_drawn.reset();
    if (m_scratch_gc) XFreeGC(m_display, m_scratch_gc);
    if (m_scratch_picture) XRenderFreePicture(m_display, m_scratch_picture);
    if (m_scratch) XFreePixmap(m_display, m_scratch);
}

void OwnWindowEraser::handle(const XEvent& event) {
    m_stack.handle(event);
    if (m_drawn) m_drawn->handle(event, m_stack);
    if (event.type == PropertyNotify) m_wallpaper.handle(event.xproperty);
}

void OwnWindowEraser::remember_desktop(ServerImage& picture) {
    // The wallpaper says it all, wherever it is covered.
    if (m_wallpaper.available()) return;
    const auto now = WindowStack::Clock::now();
    // Until a compositor has repainted, the screen may show a window where the stack has none.
    if (now - m_stack.last_change() < WindowStack::kRepaintDelay) return;
    m_memory.remember(picture.view(), windows_on_screen(now));
}

void OwnWindowEraser::erase(ServerImage& picture) {
    const auto now = WindowStack::Clock::now();
    m_stack.forget_gone(now - WindowStack::kRepaintLimit);
    // Forgotten once the window is shown again, or has gone.
    std::erase_if(m_repainted, [this](const auto& seen) {
        const auto& windows = m_stack.windows();
        return std::none_of(windows.begin(), windows.end(), [&](const WindowStack::TopLevel& w) {
            return w.id == seen.first && !w.mapped && w.unmapped_at == seen.second;
        });
    });
    size_t index = 0;
    for (const WindowStack::TopLevel& top_level : m_stack.windows()) {
        if (top_level.role != WindowStack::Role::Own || !still_shown(top_level, now)) continue;
        const Box box = (top_level.mapped ? top_level.bounds : top_level.shown_bounds).intersect(m_area);
        if (!box.empty()) paint_without_own_windows(top_level, box, index++, picture);
    }
}

// A window that was just hidden may still be on the screen for as long as a compositor takes
// to repaint, which on a busy machine is seconds: it goes out of the pictures when one shows
// that place as it should look without it, not after a guessed delay.
bool OwnWindowEraser::still_shown(const WindowStack::TopLevel& window, WindowStack::Clock::time_point now) const {
    if (window.mapped || window.may_show(now)) return true;
    if (window.role != WindowStack::Role::Own || now - window.unmapped_at >= WindowStack::kRepaintLimit) return false;
    return std::find(m_repainted.begin(), m_repainted.end(), std::pair{window.id, window.unmapped_at}) ==
           m_repainted.end();
}

// Paints `box` as it would look without Vornel's windows, then copies it into `picture`.
void OwnWindowEraser::paint_without_own_windows(const WindowStack::TopLevel& window, const Box& box, size_t index,
                                                ServerImage& picture) {
    if (!m_scratch) {
        m_scratch =
            XCreatePixmap(m_display, m_root, unsigned(m_area.width), unsigned(m_area.height), unsigned(m_depth));
        m_scratch_picture = XRenderCreatePicture(m_display, m_scratch, m_root_format, 0, nullptr);
        m_scratch_gc = XCreateGC(m_display, m_scratch, 0, nullptr);
    }
    ServerImage* patch = patch_for(box, index);
    if (!patch) return;
    const int left = box.x - m_area.x;
    const int top = box.y - m_area.y;
    const bool desktop_known = paint_desktop(box, left, top, *patch, picture);
    for (const WindowStack::TopLevel& top_level : m_stack.windows()) {
        if (!top_level.mapped || !top_level.format || top_level.role == WindowStack::Role::Own) continue;
        const Box part = top_level.bounds.intersect(box);
        if (part.empty()) continue;
        const bool overlay = top_level.role == WindowStack::Role::Annotation;
        if (overlay && (!m_drawn || !m_drawn->clip(m_scratch_picture, top_level, top_level.bounds.x - m_area.x,
                                                   top_level.bounds.y - m_area.y)))
            continue;
        const Pixmap pixmap = XCompositeNameWindowPixmap(m_display, top_level.id);
        const Picture window_picture = XRenderCreatePicture(m_display, pixmap, top_level.format, 0, nullptr);
        const bool translucent = top_level.format->type == PictTypeDirect && top_level.format->direct.alphaMask;
        XRenderComposite(m_display, translucent ? PictOpOver : PictOpSrc, window_picture, 0, m_scratch_picture,
                         part.x - top_level.bounds.x, part.y - top_level.bounds.y, 0, 0, part.x - m_area.x,
                         part.y - m_area.y, unsigned(part.width), unsigned(part.height));
        XRenderFreePicture(m_display, window_picture);
        XFreePixmap(m_display, pixmap);
        if (overlay) {
            XRenderPictureAttributes unclipped{};
            unclipped.clip_mask = None;
            XRenderChangePicture(m_display, m_scratch_picture, CPClipMask, &unclipped);
        }
    }
    if (!patch->read(m_scratch, left, top)) return;
    if (!window.mapped && desktop_known && looks_alike(*patch, picture, left, top)) {
        // The screen shows the place without the window: it has been repainted.
        m_repainted.emplace_back(window.id, window.unmapped_at);
        return;
    }
    for (int y = 0; y < box.height; ++y)
        std::memcpy(picture.row(uint32_t(top + y)) + size_t(left) * 4, patch->row(uint32_t(y)), size_t(box.width) * 4);
}

ServerImage* OwnWindowEraser::patch_for(const Box& box, size_t index) {
    if (m_patches.size() <= index) m_patches.resize(index + 1);
    auto& patch = m_patches[index];
    if (!patch || patch->width() != uint32_t(box.width) || patch->height() != uint32_t(box.height)) {
        auto created =
            ServerImage::create(m_display, m_visual, m_depth, uint32_t(box.width), uint32_t(box.height), m_transfer);
        patch = created ? std::move(created).value() : nullptr;
    }
    return patch.get();
}

// The desktop beneath `box`, into the scratch pixmap at (left, top); `patch` carries it there
// when it comes from memory.
bool OwnWindowEraser::paint_desktop(const Box& box, int left, int top, ServerImage& patch,
                                    ServerImage& picture) {
    if (m_wallpaper.available()) {
        m_wallpaper.paint(m_scratch_picture, box, left, top);
        return true;
    }
    const std::optional<uint32_t> colour = desktop_colour();
    if (colour) {
        m_memory.paint(box, patch.row(0), patch.bytes_per_row(), *colour);
    } else {
        // Nothing of the desktop seen anywhere yet (the area frame covers the whole screen while
        // it may still show): what the screen shows there beats a made-up black.
        for (int y = 0; y < box.height; ++y)
            std::memcpy(patch.row(uint32_t(y)), picture.row(uint32_t(top + y)) + size_t(left) * 4, size_t(box.width) * 4);
    }
    patch.write(m_scratch, m_scratch_gc, left, top);
    return colour.has_value();
}

std::optional<uint32_t> OwnWindowEraser::desktop_colour() {
    if (auto seen = m_memory.colour()) return seen;
    if (!m_root_colour) m_root_colour = sample_root();
    return m_root_colour;
}

// The screen's colour at the first spot of a grid over the root that no window covers.
std::optional<uint32_t> OwnWindowEraser::sample_root() {
    const auto root = read_geometry(m_display, m_root);
    if (!root) return std::nullopt;
    const std::vector<Box>& windows = windows_on_screen(WindowStack::Clock::now());
    for (int row = 0; row < kRootGridRows; ++row) {
        const int y = int((2 * row + 1) * root->height / (2 * kRootGridRows));
        for (int column = 0; column < kRootGridColumns; ++column) {
            const int x = int((2 * column + 1) * root->width / (2 * kRootGridColumns));
            if (contains(windows, x, y)) continue;
            XImage* spot = XGetImage(m_display, m_root, x, y, 1, 1, AllPlanes, ZPixmap);
            if (!spot) return std::nullopt;
            const uint32_t colour = uint32_t(XGetPixel(spot, 0, 0)) & 0xFFFFFF;
            XDestroyImage(spot);
            return colour;
        }
    }
    return std::nullopt;
}

// The boxes of the windows that show on the screen now, or may still show.
const std::vector<Box>& OwnWindowEraser::windows_on_screen(WindowStack::Clock::time_point now) {
    m_on_screen.clear();
    for (const WindowStack::TopLevel& top_level : m_stack.windows())
        if (top_level.input_output && still_shown(top_level, now))
            m_on_screen.push_back(top_level.mapped ? top_level.bounds : top_level.shown_bounds);
    return m_on_screen;
}

}  // namespace vornel::platform::x11
