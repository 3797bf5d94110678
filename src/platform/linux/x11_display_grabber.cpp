#include <memory>
#include <utility>

#include "base/log.h"
#include "platform/linux/x11_capture.h"
#include "platform/linux/x11_grabbers.h"
// Last: the X headers define macros such as None.
#include "platform/linux/x11_own_window_eraser.h"
#include "platform/linux/x11_server_image.h"

namespace vornel::platform::x11 {

namespace {

constexpr std::string_view kLogTarget = targets::platform_x11;

// A display area. Each frame is one read of the root window; the eraser then paints over
// Vornel's windows, and it follows the windows through events, so a frame costs no round trip
// beyond the image itself until one of them overlaps the area:
//
//   root window ──ServerImage──► picture of the area ──OwnWindowEraser──► frame
//   root events (windows, wallpaper) ──► OwnWindowEraser ◄── the desktop seen in the picture
class DisplayGrabber final : public FrameGrabber {
public:
    static Result<std::unique_ptr<FrameGrabber>> open(const ScreenArea& area) {
        auto connection = Connection::open();
        if (!connection) return make_error(kScreenUnreadable);
        std::unique_ptr<DisplayGrabber> grabber(new DisplayGrabber(std::move(connection).value(), area));
        TRY(grabber->start());
        return std::unique_ptr<FrameGrabber>(std::move(grabber));
    }

    platform::GrabStatus grab(BgraView& picture) override {
        if (m_connection->lost()) return GrabStatus::DisplayLost;
        Display* display = m_connection->display();
        ErrorTrap trap;
        handle_pending_events(display, [this](const XEvent& event) {
            if (m_eraser) m_eraser->handle(event);
        });
        if (!m_image->read(m_connection->root(), m_area.x, m_area.y))
            return m_connection->lost() ? GrabStatus::DisplayLost : GrabStatus::NoPicture;
        if (m_eraser) {
            // Events sent before the server took the picture arrived with it: the eraser must
            // know of every window the picture may show.
            handle_pending_events(display, [this](const XEvent& event) { m_eraser->handle(event); });
            m_eraser->remember_desktop(*m_image);
            m_eraser->erase(*m_image);
        }
        picture = m_image->view();
        return GrabStatus::Frame;
    }

    ~DisplayGrabber() override {
        Display* display = m_connection->display();
        ErrorTrap trap;
        m_eraser.reset();
        m_image.reset();
        trap.sync(display);
    }

private:
    DisplayGrabber(std::unique_ptr<Connection> connection, const ScreenArea& area)
        : m_connection(std::move(connection)), m_area{area.x, area.y, int(area.width), int(area.height)} {}

    Status start() {
        Display* display = m_connection->display();
        const Window root = m_connection->root();
        const int screen = DefaultScreen(display);
        Visual* visual = DefaultVisual(display, screen);
        const int depth = DefaultDepth(display, screen);
        {
            ErrorTrap trap;
            const auto root_size = read_geometry(display, root);
            if (!root_size || m_area.empty() || m_area.x < 0 || m_area.y < 0 ||
                m_area.x + m_area.width > int(root_size->width) || m_area.y + m_area.height > int(root_size->height))
                return make_error("录制区域超出屏幕范围");
        }
        const auto transfer = ServerImage::probe_transfer(display, visual, depth);
        m_image =
            TRY(ServerImage::create(display, visual, depth, uint32_t(m_area.width), uint32_t(m_area.height), transfer));
        TRY(m_image->check_bgra());

        if (!OwnWindowEraser::supported(display)) {
            log::warn(kLogTarget, "X 服务器缺少 Composite 或 Render 扩展，录屏画面中无法隐藏本程序的窗口");
            return {};
        }
        m_eraser = OwnWindowEraser::start(display, root, m_area, transfer);
        return {};
    }

    std::unique_ptr<Connection> m_connection;
    const Box m_area;
    std::unique_ptr<ServerImage> m_image;
    std::unique_ptr<OwnWindowEraser> m_eraser;  // none without Composite and Render
};

}  // namespace

Result<std::unique_ptr<FrameGrabber>> open_display_grabber(const ScreenArea& area) {
    return DisplayGrabber::open(area);
}

}  // namespace vornel::platform::x11
