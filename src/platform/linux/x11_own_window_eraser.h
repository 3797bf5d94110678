#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/linux/x11_box.h"
#include "platform/linux/x11_desktop_memory.h"
#include "platform/linux/x11_drawn_parts.h"
#include "platform/linux/x11_server_image.h"
#include "platform/linux/x11_wallpaper.h"
#include "platform/linux/x11_window_stack.h"

namespace vornel::platform::x11 {

// Takes Vornel's windows out of pictures of a screen area: where one of them lies over the
// area, that part is painted again as the screen would look without them, from the Composite
// pixmaps of the other windows in stacking order (the annotation overlay among them), on the
// desktop. The overlay's pixmap counts there only where its page has drawn (DrawnParts): until
// then it may hold a copy of the screen with the very windows being taken out. For each Vornel
// window over the area:
//
//   desktop ─────────────────┐
//   other windows' pixmaps ──┴─Render─► scratch pixmap ──ServerImage (patch)──► rows of the picture
//
// The desktop comes from the first of these that has it:
//   1. the wallpaper pixmap a setter published on the root (exact, wherever it is covered);
//   2. what the screen showed at that pixel the last time no window lay there (DesktopMemory):
//      the root's own background, or the wallpaper or plain fill a compositor paints itself;
//   3. the colour the desktop shows most, seen in the area, else at a spot of the root that no
//      window covers (for places covered since the recording began);
//   4. what the screen shows there, when no spot of the desktop is to be seen at all.
//
// Not thread-safe: the one thread that uses its connection uses it.
class OwnWindowEraser {
public:
    // Composite 0.2 and Render, which it needs.
    static bool supported(Display* display);

    // Redirects every top-level window to a pixmap of its own and starts following the stack
    // and the wallpaper. `area` is the part of the root the pictures show; `transfer` comes from
    // ServerImage::probe_transfer on this connection. Needs supported(display).
    static std::unique_ptr<OwnWindowEraser> start(Display* display, Window root, const Box& area,
                                                  ServerImage::Transfer transfer);
    ~OwnWindowEraser();
    OwnWindowEraser(const OwnWindowEraser&) = delete;
    OwnWindowEraser& operator=(const OwnWindowEraser&) = delete;

    // Follows an event of the root or of one of Vornel's windows.
    void handle(const XEvent& event);

    // Keeps what the desktop shows in `picture`, just read from the area, where no window lies.
    // Handle the events that arrived while it was read first: a picture taken while windows
    // changed, or before a compositor caught up with them, is not trusted.
    void remember_desktop(ServerImage& picture);

    // Paints `picture`, just read from the area, again where Vornel's windows lie, and where one
    // was hidden until the picture shows the screen repainted without it.
    void erase(ServerImage& picture);

private:
    OwnWindowEraser(Display* display, Window root, const Box& area, ServerImage::Transfer transfer,
                    const CaptureAtoms& atoms);

    // Erases a window: `hidden` when it has been hidden, so that it is only painted over while
    // the picture still shows something else than the screen without it.
    void paint_without_own_windows(const WindowStack::TopLevel& window, const Box& box, size_t index,
                                   ServerImage& picture);
    ServerImage* patch_for(const Box& box, size_t index);
    // False when nothing of the desktop is known and the picture itself was copied.
    bool paint_desktop(const Box& box, int left, int top, ServerImage& patch, ServerImage& picture);
    // Whether a hidden Vornel window may still be shown by the screen.
    bool still_shown(const WindowStack::TopLevel& window, WindowStack::Clock::time_point now) const;
    std::optional<uint32_t> desktop_colour();
    std::optional<uint32_t> sample_root();
    const std::vector<Box>& windows_on_screen(WindowStack::Clock::time_point now);

    Display* m_display;
    const Window m_root;
    const Box m_area;
    const ServerImage::Transfer m_transfer;
    Visual* const m_visual;  // the root's
    const int m_depth;
    XRenderPictFormat* const m_root_format;
    WindowStack m_stack;
    Wallpaper m_wallpaper;
    DesktopMemory m_memory;
    std::optional<DrawnParts> m_drawn;  // none without Damage: the overlays are left out there
    std::optional<uint32_t> m_root_colour;  // sampled once it is needed, 0x00RRGGBB
    Pixmap m_scratch = 0;
    Picture m_scratch_picture = 0;
    GC m_scratch_gc = nullptr;
    std::vector<std::unique_ptr<ServerImage>> m_patches;  // one per Vornel window painted over
    std::vector<Box> m_on_screen;                         // reused by windows_on_screen
    // Hidden Vornel windows the picture has shown gone, by window and the time it was hidden.
    std::vector<std::pair<Window, WindowStack::Clock::time_point>> m_repainted;
};

}  // namespace vornel::platform::x11
