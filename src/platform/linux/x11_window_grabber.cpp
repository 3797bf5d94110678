#include <algorithm>
#include <memory>
#include <utility>

#include "platform/linux/x11_capture.h"
#include "platform/linux/x11_grabbers.h"
// Last: the X headers define macros such as None.
#include "platform/linux/x11_extensions.h"
#include "platform/linux/x11_server_image.h"

namespace vornel::platform::x11 {

namespace {

// One window, read from its Composite pixmap. The window's size is followed through its
// ConfigureNotify events, so a frame costs no round trip beyond the image itself.
class WindowGrabber final : public FrameGrabber {
public:
    static Result<std::unique_ptr<FrameGrabber>> open(uint32_t window_id) {
        auto connection = Connection::open();
        if (!connection) return make_error(kScreenUnreadable);
        Display* display = (*connection)->display();
        if (!has_window_pixmaps(display)) return make_error("X 服务器缺少 Composite 扩展，无法单独录制窗口");
        const Window window = window_id;
        XWindowAttributes attributes;
        {
            ErrorTrap trap;
            if (!XGetWindowAttributes(display, window, &attributes) || attributes.c_class != InputOutput)
                return make_error(kWindowGone);
            // Its content goes to a pixmap of its own, which covering windows do not touch.
            XCompositeRedirectWindow(display, window, CompositeRedirectAutomatic);
            XSelectInput(display, window, StructureNotifyMask);
            if (trap.sync(display) != 0) return make_error(kWindowGone);
        }
        std::unique_ptr<WindowGrabber> grabber(new WindowGrabber(std::move(connection).value(), window, attributes));
        grabber->m_transfer = ServerImage::probe_transfer(display, attributes.visual, attributes.depth);
        ErrorTrap trap;
        TRY(grabber->fit_image());
        TRY(grabber->m_image->check_bgra());
        return std::unique_ptr<FrameGrabber>(std::move(grabber));
    }

    platform::GrabStatus grab(BgraView& picture) override {
        Display* display = m_connection->display();
        ErrorTrap trap;
        handle_pending_events(display, [this](const XEvent& event) { handle(event); });
        if (m_connection->lost()) return GrabStatus::DisplayLost;
        if (m_gone) return GrabStatus::SourceGone;
        if (!fit_image()) return GrabStatus::NoPicture;
        // The pixmap changes when the window is resized or mapped again: named afresh each time.
        const Pixmap pixmap = XCompositeNameWindowPixmap(display, m_window);
        const bool read = m_image->read(pixmap, m_border, m_border);
        XFreePixmap(display, pixmap);
        if (read) {
            picture = m_image->view();
            return GrabStatus::Frame;
        }
        // Hidden (no pixmap while unmapped), or gone before its DestroyNotify was read.
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, m_window, &attributes))
            return m_connection->lost() ? GrabStatus::DisplayLost : GrabStatus::SourceGone;
        return GrabStatus::NoPicture;
    }

    ~WindowGrabber() override {
        ErrorTrap trap;
        m_image.reset();
        trap.sync(m_connection->display());
    }

private:
    static constexpr const char* kWindowGone = "窗口已关闭，无法录制";

    WindowGrabber(std::unique_ptr<Connection> connection, Window window, const XWindowAttributes& attributes)
        : m_connection(std::move(connection)),
          m_window(window),
          m_visual(attributes.visual),
          m_depth(attributes.depth),
          m_width(uint32_t(std::max(attributes.width, 1))),
          m_height(uint32_t(std::max(attributes.height, 1))),
          m_border(attributes.border_width) {}

    void handle(const XEvent& event) {
        if (event.type == DestroyNotify && event.xdestroywindow.window == m_window) m_gone = true;
        if (event.type == ConfigureNotify && event.xconfigure.window == m_window) {
            m_width = uint32_t(std::max(event.xconfigure.width, 1));
            m_height = uint32_t(std::max(event.xconfigure.height, 1));
            m_border = event.xconfigure.border_width;
        }
    }

    // An image of the window's current size.
    Status fit_image() {
        if (m_image && m_image->width() == m_width && m_image->height() == m_height) return {};
        m_image.reset();
        m_image = TRY(ServerImage::create(m_connection->display(), m_visual, m_depth, m_width, m_height, m_transfer));
        return {};
    }

    std::unique_ptr<Connection> m_connection;
    const Window m_window;
    Visual* const m_visual;
    const int m_depth;
    uint32_t m_width;
    uint32_t m_height;
    int m_border;
    bool m_gone = false;
    ServerImage::Transfer m_transfer = ServerImage::Transfer::Reply;
    std::unique_ptr<ServerImage> m_image;
};

}  // namespace

Result<std::unique_ptr<FrameGrabber>> open_window_grabber(uint32_t window_id) { return WindowGrabber::open(window_id); }

}  // namespace vornel::platform::x11
