/*
 * Grabs frames from the X server, either of a screen area or of a single window, each grabber over
 * a connection of its own. ServerImage moves the pixels for both. A grab first works off the
 * waiting events, so that the known window state is current, then reads the image and hands out a
 * view into it that the next grab overwrites. The display grabber also rebuilds what lies under
 * this process's windows in an off-screen pixmap and copies it over them.
 */
#include "platform/linux/x11_grabbers.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "platform/linux/x11_capture.h"
#include "platform/linux/x11_window_props.h"
#include "platform/windows.h"

namespace vornel::platform::x11 {

namespace {

constexpr std::string_view kLogTarget = "vornel_lib::platform::x11";

// ---------------------------------------------------------------------------------------------
// An image the server writes into: a shared memory segment when MIT-SHM works on this
// connection, else a plain GetImage reply.
class ServerImage {
public:
    // SharedMemory has the server write straight into our segment; Reply sends the pixels through
    // the connection, which works over a network too.
    enum class Transfer { SharedMemory, Reply };

    // The segment is attached without waiting for a failure: `transfer` must come from
    // probe_transfer on the same connection.
    static Result<std::unique_ptr<ServerImage>> create(Display* display, Visual* visual, int depth, uint32_t width,
                                                       uint32_t height, Transfer transfer) {
        // The image is owned from the start, so when attaching fails halfway the destructor
        // releases just the parts that were made.
        std::unique_ptr<ServerImage> image(new ServerImage(display, visual, depth, width, height));
        if (transfer == Transfer::SharedMemory) {
            if (Status attached = image->attach_segment(); !attached) return std::move(attached).take_error();
        }
        return image;
    }

    // Once per connection: whether the server can attach a segment of ours (not over a network,
    // nor when it runs in another IPC namespace). Call with no ErrorTrap active.
    static Transfer probe_transfer(Display* display, Visual* visual, int depth) {
        // A 1×1 image is enough to try it. The attach request itself returns no verdict: a refusal
        // arrives as an X error, which the sync below collects.
        if (!XShmQueryExtension(display)) return Transfer::Reply;
        ServerImage probe(display, visual, depth, 1, 1);
        ErrorTrap trap;
        if (!probe.attach_segment()) return Transfer::Reply;
        if (trap.sync(display) == 0) return Transfer::SharedMemory;
        probe.m_attached = false;  // the server refused it: nothing to detach
        return Transfer::Reply;
    }

    ~ServerImage() {
        // The server lets go of the segment before our own mapping is removed at the end.
        if (m_attached) XShmDetach(m_display, &m_segment);
        if (m_image) {
            // A shared image's data is the segment, not Xlib's to free.
            if (m_segment.shmaddr) m_image->data = nullptr;
            XDestroyImage(m_image);
        }
        if (m_segment.shmaddr) shmdt(m_segment.shmaddr);
    }
    ServerImage(const ServerImage&) = delete;
    ServerImage& operator=(const ServerImage&) = delete;

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }

    // The area at (x, y) of `drawable`, which has the image's depth. False when the server
    // refused (the area is not inside it, the drawable has gone, …).
    bool read(Drawable drawable, int x, int y) {
        // The shared image is filled in place. The other way gets a new image for each read and
        // frees the old one only after the new one has arrived, so a failed read leaves the
        // previous picture intact.
        if (m_segment.shmaddr) return XShmGetImage(m_display, drawable, m_image, x, y, AllPlanes);
        XImage* image = XGetImage(m_display, drawable, x, y, m_width, m_height, AllPlanes, ZPixmap);
        if (!image) return false;
        if (m_image) XDestroyImage(m_image);
        m_image = image;
        return true;
    }

    // 32-bit pixels, blue in the lowest byte: what a frame holds.
    Status check_bgra() const {
        // Without shared memory there is no image before the first read, so then only the visual
        // and the depth are judged. With a red mask of 0xFF0000 and the lowest byte first, a pixel
        // lies in memory as blue, green, red and an unused or alpha byte.
        const Visual* visual = m_visual;
        if (m_image && (m_image->bits_per_pixel != 32 || m_image->byte_order != LSBFirst))
            return make_error("不支持的屏幕像素格式（每像素 " + std::to_string(m_image->bits_per_pixel) + " 位）");
        if ((m_depth != 24 && m_depth != 32) || visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 ||
            visual->blue_mask != 0xFF)
            return make_error("不支持的屏幕像素格式（色深 " + std::to_string(m_depth) + "）");
        return {};
    }

    // Rows are found by the image's own stride, which may be longer than width times 4. Like
    // view(), this needs an image to exist: a reply image has none before its first read.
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

    // Creates the image, the segment, our mapping and the server's attachment in that order,
    // because the segment's size comes from the image's stride. A return without error does not
    // mean that the server accepted; only a trap around the call can tell.
    Status attach_segment() {
        m_image =
            XShmCreateImage(m_display, m_visual, unsigned(m_depth), ZPixmap, nullptr, &m_segment, m_width, m_height);
        if (!m_image) return make_error("无法创建屏幕图像");
        // For 1080 rows of 7680 bytes this is 8294400 bytes.
        const size_t bytes = size_t(m_image->bytes_per_line) * m_height;
        m_segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (m_segment.shmid < 0) return make_error("无法分配共享内存");
        void* address = shmat(m_segment.shmid, nullptr, 0);
        // shmat reports failure as -1, not as null. Nobody is attached at this point, so removing
        // the segment frees it at once; left alone, it would outlive the process.
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(m_segment.shmid, IPC_RMID, nullptr);
            return make_error("无法映射共享内存");
        }
        // A set shmaddr also tells read() and the destructor that this image is a shared one.
        m_segment.shmaddr = m_image->data = static_cast<char*>(address);
        // The server writes the pixels, so it needs more than read access.
        m_segment.readOnly = False;
        XShmAttach(m_display, &m_segment);
        m_attached = true;
        // Once the server holds it, the segment can be marked to vanish with its last user.
        XSync(m_display, False);
        shmctl(m_segment.shmid, IPC_RMID, nullptr);
        return {};
    }

    Display* m_display;
    Visual* m_visual;
    int m_depth;
    uint32_t m_width;
    uint32_t m_height;
    // Null in reply mode until the first successful read.
    XImage* m_image = nullptr;
    XShmSegmentInfo m_segment{};
    bool m_attached = false;
};

// Whether windows can be given pixmaps that we may name. Versions 0.4 and 1.0 pass, 0.1 does not.
bool composite_usable(Display* display) {
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XCompositeQueryExtension(display, &event_base, &error_base)) return false;
    if (!XCompositeQueryVersion(display, &major, &minor)) return false;
    // NameWindowPixmap came with 0.2.
    return major > 0 || minor >= 2;
}

bool render_usable(Display* display) {
    int event_base = 0;
    int error_base = 0;
    return XRenderQueryExtension(display, &event_base, &error_base);
}

// A rectangle whose right and bottom edges lie just outside it. Which origin it counts from is up
// to the user: root coordinates for windows and the area.
struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    // Boxes that do not meet give a negative size, which empty() catches: 0,0 100×100 with 150,20
    // 50×50 gives 150,20 -50×50. Test the result with empty() before using its size.
    Box intersect(const Box& other) const {
        const int left = std::max(x, other.x);
        const int top = std::max(y, other.y);
        const int right = std::min(x + width, other.x + other.width);
        const int bottom = std::min(y + height, other.y + other.height);
        return {left, top, right - left, bottom - top};
    }
};

// ---------------------------------------------------------------------------------------------
// A display area. The top-level windows (children of the root) are followed through
// SubstructureNotify events, so a frame costs no round trip beyond the image itself until one
// of this process's windows overlaps the area.
class DisplayGrabber final : public FrameGrabber {
public:
    static Result<std::unique_ptr<FrameGrabber>> open(const ScreenArea& area) {
        auto connection = Connection::open();
        if (!connection) return make_error(kScreenUnreadable);
        std::unique_ptr<DisplayGrabber> grabber(new DisplayGrabber(std::move(connection).value(), area));
        if (Status started = grabber->start(); !started) return std::move(started).take_error();
        return std::unique_ptr<FrameGrabber>(std::move(grabber));
    }

    // Events come before the read, so the window list is as close as possible to what the picture
    // shows. Where composing is not possible the picture is handed out as read.
    platform::GrabStatus grab(BgraView& picture) override {
        Display* display = m_connection->display();
        ErrorTrap trap;
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            handle(event);
        }
        if (!m_image->read(m_connection->root(), m_area.x, m_area.y)) return GrabStatus::NoPicture;
        if (m_can_compose) paint_over_own_windows();
        picture = m_image->view();
        return GrabStatus::Frame;
    }

    ~DisplayGrabber() override {
        Display* display = m_connection->display();
        ErrorTrap trap;
        // Everything that needs the connection goes while the connection is still open, and the
        // sync makes late errors arrive while the trap still stands.
        m_patches.clear();
        if (m_background) XRenderFreePicture(display, m_background);
        if (m_scratch_picture) XRenderFreePicture(display, m_scratch_picture);
        if (m_scratch) XFreePixmap(display, m_scratch);
        m_image.reset();
        trap.sync(display);
    }

private:
    // Own windows are left out of the rebuilt picture and painted over in the frame. An annotation
    // window belongs to this process too but is kept in the recording, just like the windows of
    // others.
    enum class Role { Other, Own, Annotation };

    // What is known of one child of the root. Until describe() has run, the defaults hold: not
    // mapped and without a format, so painting skips it.
    struct TopLevel {
        Window id = 0;
        Box bounds;  // outer edges, border included
        bool mapped = false;
        bool input_output = true;
        XRenderPictFormat* format = nullptr;  // of its visual; Xlib owns it
        Role role = Role::Other;
        Window client = 0;  // an own window's client, whose title changes are followed
    };

    DisplayGrabber(std::unique_ptr<Connection> connection, const ScreenArea& area)
        : m_connection(std::move(connection)),
          m_atoms(CaptureAtoms::intern(m_connection->display())),
          m_area{area.x, area.y, int(area.width), int(area.height)},
          m_own_pid(uint32_t(::getpid())) {}

    // Checks the area, makes the frame's image and then, if the server can compose, begins to
    // follow the windows. Missing extensions are no failure: the grabber then works without hiding
    // anything.
    Status start() {
        Display* display = m_connection->display();
        const Window root = m_connection->root();
        const int screen = DefaultScreen(display);
        Visual* visual = DefaultVisual(display, screen);
        const int depth = DefaultDepth(display, screen);
        {
            // This trap ends with its block, because probe_transfer below must run with none
            // active.
            ErrorTrap trap;
            Window root_return = 0;
            int x = 0;
            int y = 0;
            unsigned width = 0;
            unsigned height = 0;
            unsigned border = 0;
            unsigned root_depth = 0;
            XGetGeometry(display, root, &root_return, &x, &y, &width, &height, &border, &root_depth);
            if (m_area.empty() || m_area.x < 0 || m_area.y < 0 || m_area.x + m_area.width > int(width) ||
                m_area.y + m_area.height > int(height))
                return make_error("录制区域超出屏幕范围");
        }
        const auto transfer = ServerImage::probe_transfer(display, visual, depth);
        auto image =
            ServerImage::create(display, visual, depth, uint32_t(m_area.width), uint32_t(m_area.height), transfer);
        if (!image) return std::move(image).take_error();
        m_image = std::move(image).value();
        m_transfer = transfer;
        if (Status format = m_image->check_bgra(); !format) return format;

        m_can_compose = composite_usable(display) && render_usable(display);
        if (!m_can_compose) {
            log::warn(kLogTarget, "X 服务器缺少 Composite 或 Render 扩展，录屏画面中无法隐藏本程序的窗口");
            return {};
        }
        // The scratch pixmap and the background both have the root's depth, so this one format
        // serves them both.
        m_root_format = XRenderFindVisualFormat(display, visual);
        ErrorTrap trap;
        // Every top-level window gets a pixmap of its own (the server keeps drawing them on the
        // screen as before); a compositing manager has done this already.
        XCompositeRedirectSubwindows(display, root, CompositeRedirectAutomatic);
        // Held while the list is read, so no change falls between the list and the events.
        XGrabServer(display);
        XSelectInput(display, root, SubstructureNotifyMask | PropertyChangeMask);
        for (Window child : child_windows(display, root)) {
            TopLevel top_level{child};
            if (describe(top_level)) m_stack.push_back(top_level);
        }
        XUngrabServer(display);
        // Property changes on the root are already selected here, so a wallpaper set after this
        // read is announced by an event.
        read_background();
        trap.sync(display);
        return {};
    }

    // The pointer goes into m_stack and is stale once an entry is added, removed or moved.
    TopLevel* find(Window window) {
        auto it = std::find_if(m_stack.begin(), m_stack.end(), [window](const TopLevel& t) { return t.id == window; });
        return it == m_stack.end() ? nullptr : &*it;
    }

    void remove(Window window) {
        std::erase_if(m_stack, [window](const TopLevel& t) { return t.id == window; });
    }

    // Above `sibling`, or at the bottom when there is none.
    void restack(Window window, Window sibling) {
        auto it = std::find_if(m_stack.begin(), m_stack.end(), [window](const TopLevel& t) { return t.id == window; });
        if (it == m_stack.end()) return;
        // Copied before the erase, which also invalidates iterators; that is why the sibling is
        // looked up only afterwards. From A B C, moving A above B gives B A C. A sibling that is
        // not in the list puts the window on top.
        const TopLevel moved = *it;
        m_stack.erase(it);
        auto below =
            std::find_if(m_stack.begin(), m_stack.end(), [sibling](const TopLevel& t) { return t.id == sibling; });
        const auto position = sibling == 0 ? m_stack.begin() : below == m_stack.end() ? m_stack.end() : below + 1;
        m_stack.insert(position, moved);
    }

    // Reads what the events do not tell; false when the window has gone.
    bool describe(TopLevel& top_level) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_connection->display(), top_level.id, &attributes)) return false;
        // X gives the position of the outer corner but the size without the border, so a 300 wide
        // window with a border of 2 spans 304.
        top_level.bounds = {attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                            attributes.height + 2 * attributes.border_width};
        top_level.mapped = attributes.map_state == IsViewable;
        top_level.input_output = attributes.c_class == InputOutput;
        top_level.format =
            top_level.input_output ? XRenderFindVisualFormat(m_connection->display(), attributes.visual) : nullptr;
        // Finding the owner takes further requests, so an unmapped window is left unclassified;
        // its MapNotify leads back here.
        if (top_level.mapped) classify(top_level);
        return true;
    }

    // Decides by process id whether a window is ours, and by title which kind. It looks at the
    // client window, since under a window manager the top-level window may be just a frame around
    // it.
    void classify(TopLevel& top_level) {
        Display* display = m_connection->display();
        const Window client = find_client(display, top_level.id, m_atoms);
        if (read_pid(display, client, m_atoms) != m_own_pid) {
            top_level.role = Role::Other;
            return;
        }
        // Selected once per client. Event masks belong to a connection, so this does not disturb
        // what the application selected for its own windows.
        if (top_level.client != client) {
            // Our windows may be renamed; the annotation overlay is told apart by its title.
            XSelectInput(display, client, PropertyChangeMask);
            top_level.client = client;
        }
        top_level.role = read_title(display, client, m_atoms) == kAnnotationWindowTitle ? Role::Annotation : Role::Own;
    }

    // Keeps m_stack equal to the root's children, bottom first. Bounds and order come from the
    // events themselves; requests are made only when a window is mapped or reparented, or a
    // property of interest changes. Events reported for a window other than the root are passed
    // over.
    void handle(const XEvent& event) {
        const Window root = m_connection->root();
        switch (event.type) {
            case CreateNotify: {
                // Described when it is mapped: many windows never are.
                const XCreateWindowEvent& c = event.xcreatewindow;
                // X puts a new window on top of its siblings, hence the back of the list. The
                // find() keeps each window to a single entry.
                if (c.parent == root && !find(c.window))
                    m_stack.push_back(
                        {c.window, {c.x, c.y, c.width + 2 * c.border_width, c.height + 2 * c.border_width}});
                break;
            }
            case DestroyNotify:
                if (event.xdestroywindow.event == root) remove(event.xdestroywindow.window);
                break;
            case MapNotify:
                if (event.xmap.event != root) break;
                // The window may be destroyed by the time it is described. Its entry goes now, and
                // the DestroyNotify that follows finds nothing to remove.
                if (TopLevel* top_level = find(event.xmap.window); top_level && !describe(*top_level))
                    remove(event.xmap.window);
                break;
            case UnmapNotify:
                if (event.xunmap.event != root) break;
                // The entry stays, because an unmapped window keeps its place in the stacking
                // order.
                if (TopLevel* top_level = find(event.xunmap.window)) top_level->mapped = false;
                break;
            case ConfigureNotify:
                if (event.xconfigure.event != root) break;
                if (TopLevel* top_level = find(event.xconfigure.window)) {
                    const XConfigureEvent& c = event.xconfigure;
                    // Written before restack(), which moves the entry and leaves the pointer
                    // stale.
                    top_level->bounds = {c.x, c.y, c.width + 2 * c.border_width, c.height + 2 * c.border_width};
                    restack(c.window, c.above);
                }
                break;
            case GravityNotify:
                if (event.xgravity.event != root) break;
                if (TopLevel* top_level = find(event.xgravity.window)) {
                    // Gravity moves a window without resizing it, so width and height stay.
                    top_level->bounds.x = event.xgravity.x;
                    top_level->bounds.y = event.xgravity.y;
                }
                break;
            case CirculateNotify:
                if (event.xcirculate.event != root) break;
                if (event.xcirculate.place == PlaceOnTop) {
                    // If the window is already the topmost, it is its own sibling here; restack()
                    // then no longer finds the sibling after the erase and puts the window back on
                    // top.
                    restack(event.xcirculate.window, m_stack.empty() ? 0 : m_stack.back().id);
                } else {
                    restack(event.xcirculate.window, 0);
                }
                break;
            case ReparentNotify:
                if (event.xreparent.event != root) break;
                // Removed in either case: a window manager may have taken the window into a frame,
                // or the root may have got it back. A window returning to the root lands on top of
                // its siblings, so it is appended.
                remove(event.xreparent.window);
                if (event.xreparent.parent == root) {
                    TopLevel top_level{event.xreparent.window};
                    if (describe(top_level)) m_stack.push_back(top_level);
                }
                break;
            case PropertyNotify: handle_property(event.xproperty); break;
            default: break;
        }
    }

    void handle_property(const XPropertyEvent& event) {
        if (event.window == m_connection->root()) {
            if (event.atom == m_atoms.xrootpmap_id || event.atom == m_atoms.esetroot_pmap_id) read_background();
            return;
        }
        // Either title property can rename one of our windows and so change its role. Unmapped
        // ones wait for their next mapping, which classifies them anyway.
        if (event.atom != m_atoms.net_wm_name && event.atom != XA_WM_NAME) return;
        for (TopLevel& top_level : m_stack)
            if (top_level.client == event.window && top_level.mapped) classify(top_level);
    }

    // The desktop background a wallpaper setter published; without one, black.
    void read_background() {
        Display* display = m_connection->display();
        // Frees only our picture; the pixmap behind it belongs to whoever published it.
        if (m_background) XRenderFreePicture(display, m_background);
        m_background = 0;
        // The first property that names a usable pixmap wins. If neither does, m_background stays
        // 0 and the painting uses black.
        for (Atom property : {m_atoms.xrootpmap_id, m_atoms.esetroot_pmap_id}) {
            const auto pixmap = read_longs(display, m_connection->root(), property, XA_PIXMAP);
            if (!pixmap || pixmap->empty()) continue;
            Window root = 0;
            int x = 0;
            int y = 0;
            unsigned width = 0;
            unsigned height = 0;
            unsigned border = 0;
            unsigned depth = 0;
            // The setter may have gone and taken its pixmap along.
            if (!XGetGeometry(display, pixmap->front(), &root, &x, &y, &width, &height, &border, &depth) ||
                int(depth) != DefaultDepth(display, DefaultScreen(display)))
                continue;
            XRenderPictureAttributes attributes{};
            // A pixmap smaller than the root repeats like tiles: with one 1920 wide, root column
            // 2000 shows its column 80.
            attributes.repeat = RepeatNormal;
            m_background = XRenderCreatePicture(display, pixmap->front(), m_root_format, CPRepeat, &attributes);
            return;
        }
    }

    void paint_over_own_windows() {
        // Counts only windows that overlap the area, so the same windows find the same patches
        // again from frame to frame and seldom need new ones.
        size_t index = 0;
        for (const TopLevel& top_level : m_stack) {
            if (!top_level.mapped || top_level.role != Role::Own) continue;
            const Box box = top_level.bounds.intersect(m_area);
            if (!box.empty()) paint_without_own_windows(box, index++);
        }
    }

    // Paints `box` as it would look without this process's windows, then copies it into the
    // grabbed image.
    void paint_without_own_windows(const Box& box, size_t index) {
        Display* display = m_connection->display();
        // Made at the first overlap and then kept. It is as large as the area, so any box cut to
        // the area fits.
        if (!m_scratch) {
            m_scratch = XCreatePixmap(display, m_connection->root(), unsigned(m_area.width), unsigned(m_area.height),
                                      unsigned(DefaultDepth(display, DefaultScreen(display))));
            m_scratch_picture = XRenderCreatePicture(display, m_scratch, m_root_format, 0, nullptr);
        }
        // The scratch pixmap and the frame count from the area's corner, the windows from the
        // root's: in an area at 100,50, a box at 300,250 starts at 200,200.
        const int left = box.x - m_area.x;
        const int top = box.y - m_area.y;
        // The source offset is in root coordinates, so the tiles line up with the real desktop
        // wherever the area begins. This also overwrites what an earlier box left in the scratch
        // pixmap.
        if (m_background) {
            XRenderComposite(display, PictOpSrc, m_background, 0, m_scratch_picture, box.x, box.y, 0, 0, left, top,
                             unsigned(box.width), unsigned(box.height));
        } else {
            const XRenderColor black{0, 0, 0, 0xFFFF};
            XRenderFillRectangle(display, PictOpSrc, m_scratch_picture, &black, left, top, unsigned(box.width),
                                 unsigned(box.height));
        }
        // Goes from the bottom up, so higher windows cover lower ones as on the screen.
        for (const TopLevel& top_level : m_stack) {
            if (!top_level.mapped || !top_level.format || top_level.role == Role::Own) continue;
            const Box part = top_level.bounds.intersect(box);
            if (part.empty()) continue;
            // Named anew each time, because a window gets another pixmap when it is resized or
            // mapped again. The pixmap includes the border, so offsets into it count from the
            // outer edges in bounds.
            const Pixmap pixmap = XCompositeNameWindowPixmap(display, top_level.id);
            const Picture picture = XRenderCreatePicture(display, pixmap, top_level.format, 0, nullptr);
            // A format with an alpha channel is blended over what is already there; others simply
            // replace it.
            const bool translucent = top_level.format->type == PictTypeDirect && top_level.format->direct.alphaMask;
            XRenderComposite(display, translucent ? PictOpOver : PictOpSrc, picture, 0, m_scratch_picture,
                             part.x - top_level.bounds.x, part.y - top_level.bounds.y, 0, 0, part.x - m_area.x,
                             part.y - m_area.y, unsigned(part.width), unsigned(part.height));
            XRenderFreePicture(display, picture);
            XFreePixmap(display, pixmap);
        }

        if (m_patches.size() <= index) m_patches.resize(index + 1);
        // A patch is read as a whole, so its size must be exactly the box's. If a new one cannot
        // be made, the slot stays null, the frame keeps its grabbed pixels there, and the next
        // frame tries again.
        auto& patch = m_patches[index];
        if (!patch || patch->width() != uint32_t(box.width) || patch->height() != uint32_t(box.height)) {
            const int screen = DefaultScreen(display);
            auto created = ServerImage::create(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                                               uint32_t(box.width), uint32_t(box.height), m_transfer);
            patch = created ? std::move(created).value() : nullptr;
            if (!patch) return;
        }
        // The server carries out one connection's requests in order, so the drawing above is
        // finished when this read takes place.
        if (!patch->read(m_scratch, left, top)) return;
        // Copied row by row because the two images have different strides. At 4 bytes a pixel, a
        // left edge of 200 starts 800 bytes into the row.
        for (int y = 0; y < box.height; ++y)
            std::memcpy(m_image->row(uint32_t(top + y)) + size_t(left) * 4, patch->row(uint32_t(y)),
                        size_t(box.width) * 4);
    }

    // Must stay ahead of m_atoms: members are initialised in this order, and the atoms are
    // interned over this connection.
    std::unique_ptr<Connection> m_connection;
    const CaptureAtoms m_atoms;
    const Box m_area;
    const uint32_t m_own_pid;
    std::unique_ptr<ServerImage> m_image;
    ServerImage::Transfer m_transfer = ServerImage::Transfer::Reply;
    bool m_can_compose = false;
    XRenderPictFormat* m_root_format = nullptr;
    std::vector<TopLevel> m_stack;  // bottom first
    Picture m_background = 0;
    Pixmap m_scratch = 0;
    Picture m_scratch_picture = 0;
    std::vector<std::unique_ptr<ServerImage>> m_patches;  // one per own window painted over
};

// ---------------------------------------------------------------------------------------------
class WindowGrabber final : public FrameGrabber {
public:
    static Result<std::unique_ptr<FrameGrabber>> open(uint32_t window_id) {
        auto connection = Connection::open();
        if (!connection) return make_error(kScreenUnreadable);
        Display* display = (*connection)->display();
        if (!composite_usable(display)) return make_error("X 服务器缺少 Composite 扩展，无法单独录制窗口");
        const Window window = window_id;
        XWindowAttributes attributes;
        {
            ErrorTrap trap;
            // An input-only window has no pixels to record.
            if (!XGetWindowAttributes(display, window, &attributes) || attributes.c_class != InputOutput)
                return make_error(kWindowGone);
            // Its content goes to a pixmap of its own, which covering windows do not touch.
            XCompositeRedirectWindow(display, window, CompositeRedirectAutomatic);
            XSelectInput(display, window, StructureNotifyMask);
            // The two requests before this have no reply, so their errors only show after a sync.
            if (trap.sync(display) != 0) return make_error(kWindowGone);
        }
        // Moving the pointer leaves the Connection where it is, so display remains valid.
        std::unique_ptr<WindowGrabber> grabber(new WindowGrabber(std::move(connection).value(), window, attributes));
        grabber->m_transfer = ServerImage::probe_transfer(display, attributes.visual, attributes.depth);
        ErrorTrap trap;
        // Must come before the format check, which needs an image to look at.
        if (Status sized = grabber->fit_image(); !sized) return std::move(sized).take_error();
        if (Status format = grabber->m_image->check_bgra(); !format) return std::move(format).take_error();
        return std::unique_ptr<FrameGrabber>(std::move(grabber));
    }

    platform::GrabStatus grab(BgraView& picture) override {
        Display* display = m_connection->display();
        ErrorTrap trap;
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == DestroyNotify && event.xdestroywindow.window == m_window) m_gone = true;
            if (event.type == ConfigureNotify && event.xconfigure.window == m_window) {
                // During a drag many sizes may be waiting. Each overwrites the last, and the image
                // is fitted once, after the loop.
                m_width = uint32_t(std::max(event.xconfigure.width, 1));
                m_height = uint32_t(std::max(event.xconfigure.height, 1));
                m_border = event.xconfigure.border_width;
            }
        }
        // The window id is not used again once this is set, so later grabs give the same answer.
        if (m_gone) return GrabStatus::SourceGone;
        if (!fit_image()) return GrabStatus::NoPicture;
        // The pixmap changes when the window is resized or mapped again: named afresh each time.
        const Pixmap pixmap = XCompositeNameWindowPixmap(display, m_window);
        // The pixmap begins at the outer edge of the border, so starting at the border's width on
        // both axes leaves the border out.
        const bool read = m_image->read(pixmap, m_border, m_border);
        XFreePixmap(display, pixmap);
        if (read) {
            picture = m_image->view();
            return GrabStatus::Frame;
        }
        // Hidden (no pixmap while unmapped), or gone before its DestroyNotify was read.
        XWindowAttributes attributes;
        // The failed read does not tell the two cases apart, but this does: a hidden window still
        // has attributes and may return, so recording goes on.
        if (!XGetWindowAttributes(display, m_window, &attributes)) return GrabStatus::SourceGone;
        return GrabStatus::NoPicture;
    }

    ~WindowGrabber() override {
        ErrorTrap trap;
        // The image sends its detach request over the connection, so it goes first, with the trap
        // there for any error.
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

    // An image of the window's current size.
    Status fit_image() {
        // A missing image counts as a wrong size, so after a failure the next grab tries again.
        if (m_image && m_image->width() == m_width && m_image->height() == m_height) return {};
        // The old image goes before the new one is made, so two full-size segments are not held at
        // once.
        m_image.reset();
        auto image = ServerImage::create(m_connection->display(), m_visual, m_depth, m_width, m_height, m_transfer);
        if (!image) return std::move(image).take_error();
        m_image = std::move(image).value();
        return {};
    }

    std::unique_ptr<Connection> m_connection;
    const Window m_window;
    // A window's visual and depth are fixed when it is created, so they are read once. The visual
    // belongs to Xlib.
    Visual* const m_visual;
    const int m_depth;
    // Without the border, which m_border holds separately.
    uint32_t m_width;
    uint32_t m_height;
    int m_border;
    bool m_gone = false;
    ServerImage::Transfer m_transfer = ServerImage::Transfer::Reply;
    std::unique_ptr<ServerImage> m_image;
};

}  // namespace

Result<std::unique_ptr<FrameGrabber>> open_display_grabber(const ScreenArea& area) {
    return DisplayGrabber::open(area);
}

Result<std::unique_ptr<FrameGrabber>> open_window_grabber(uint32_t window_id) { return WindowGrabber::open(window_id); }

}  // namespace vornel::platform::x11
