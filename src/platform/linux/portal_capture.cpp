/*
 * Records a Wayland session through portal casts: PipeWire frames are cut to the recorded area,
 * and the cast is listed as one display. A JSON file carries the restore token and size from one
 * start to the next; start_cast reads it, starts the cast and rewrites it under one lock. Listing
 * and grabbing both ask chosen_size, which starts a cast when no size is kept. Pointer positions
 * travel apart from the frames, through an object shared with the stream.
 */
#include "platform/linux/portal_capture.h"

#include <algorithm>

#include "base/file_io.h"
#include "base/json.h"
#include "base/log.h"

namespace vornel::platform::portal {

namespace {

constexpr std::string_view kLogTarget = targets::platform_portal;
constexpr uint64_t kMaxChoiceFileBytes = 64 * 1024;

// Pictures of a cast, cut to the recorded area. The stream comes in the size the user's choice
// has now; an area covering the whole of the size that was listed stands for all of it.
class PortalGrabber final : public FrameGrabber {
public:
    PortalGrabber(std::unique_ptr<Cast> cast, std::unique_ptr<PipeWireFrames> frames, const ScreenArea& area,
                  bool whole)
        : m_cast(std::move(cast)), m_frames(std::move(frames)), m_area(area), m_whole(whole) {}

    ~PortalGrabber() override {
        // The stream goes before its session.
        m_frames.reset();
        m_cast.reset();
    }

    bool pointer_in_picture() const override { return m_cast->pointer_embedded; }

    // Gives a view into the buffer take() holds, without copying. A status other than Frame leaves
    // `picture` untouched.
    GrabStatus grab(BgraView& picture) override {
        BgraView full;
        const GrabStatus status = m_frames->take(full);
        if (status != GrabStatus::Frame) return status;
        if (m_whole) {
            picture = full;
            return GrabStatus::Frame;
        }
        // Keeps the corner inside the frame so the subtractions below cannot wrap: at width 1920,
        // x = -5 becomes 0 and x = 2000 becomes 1919. Relies on a frame at least one pixel wide
        // and high.
        const uint32_t x = std::min<uint32_t>(uint32_t(std::max(m_area.x, 0)), full.width - 1);
        const uint32_t y = std::min<uint32_t>(uint32_t(std::max(m_area.y, 0)), full.height - 1);
        // With 7680-byte rows in a 1920x1080 frame, a 1900x400 area at (100, 50) starts at byte 50
        // * 7680 + 400 = 384400 and is narrowed to 1820 columns.
        picture = {full.pixels + size_t(y) * full.bytes_per_row + size_t(x) * 4,
                   std::min(m_area.width, full.width - x), std::min(m_area.height, full.height - y),
                   full.bytes_per_row};
        return GrabStatus::Frame;
    }

private:
    std::unique_ptr<Cast> m_cast;
    std::unique_ptr<PipeWireFrames> m_frames;
    const ScreenArea m_area;
    const bool m_whole;
};

Status keep_choice(const std::filesystem::path& file, const KeptChoice& choice) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    Json kept = Json::object();
    kept["restoreToken"] = choice.restore_token;
    kept["width"] = choice.width;
    kept["height"] = choice.height;
    return replace_file(file, to_pretty_json(kept));
}

}  // namespace

std::optional<KeptChoice> read_kept_choice(const std::filesystem::path& file) {
    auto text = read_text_file(file, kMaxChoiceFileBytes);
    if (!text) return std::nullopt;
    auto parsed = parse_json(*text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& kept = *parsed;
    const auto token = kept.find("restoreToken");
    const auto width = kept.find("width");
    const auto height = kept.find("height");
    if (token == kept.end() || !token->is_string() || width == kept.end() || !width->is_number_unsigned() ||
        height == kept.end() || !height->is_number_unsigned())
        return std::nullopt;
    // Capped before narrowing: 4294967297 would become 1 as a uint32_t, but here gives 65536.
    const auto side = [](const Json& value) { return uint32_t(std::min<uint64_t>(value.get<uint64_t>(), 1u << 16)); };
    return KeptChoice{token->get<std::string>(), side(*width), side(*height)};
}

Result<std::shared_ptr<PortalDesktop>> PortalDesktop::open(std::filesystem::path choice_file) {
    auto portal = TRY(ScreenCastPortal::connect());
    return std::shared_ptr<PortalDesktop>(new PortalDesktop(std::move(portal), std::move(choice_file)));
}

// The lock is held while the user picks, so another start or forget_choice waits for that answer.
Result<std::unique_ptr<Cast>> PortalDesktop::start_cast() {
    std::lock_guard lock(m_mutex);
    const std::optional<KeptChoice> kept = read_kept_choice(m_choice_file);
    auto cast = TRY(m_portal->start(kept ? std::optional(kept->restore_token) : std::nullopt));
    KeptChoice now{cast->restore_token, cast->width, cast->height};
    if (now.restore_token.empty()) {
        // This portal keeps no choices: the size is still worth knowing.
        now.restore_token = kept ? kept->restore_token : "";
    }
    if (Status written = keep_choice(m_choice_file, now); !written)
        log::warn(kLogTarget, "无法保存屏幕共享的选择: " + written.error());
    return cast;
}

// Must not hold m_mutex here, since start_cast locks it and std::mutex is not recursive.
Result<PixelSize> PortalDesktop::chosen_size() {
    if (auto kept = read_kept_choice(m_choice_file); kept && kept->width > 0 && kept->height > 0)
        return PixelSize{kept->width, kept->height};
    // This cast ends on return, closing its session; start_cast has already tried to save its
    // token and size for the next one.
    auto cast = TRY(start_cast());
    if (cast->width == 0 || cast->height == 0) return make_error("屏幕录制门户没有给出画面大小");
    return PixelSize{cast->width, cast->height};
}

Status PortalDesktop::forget_choice() {
    std::lock_guard lock(m_mutex);
    std::optional<KeptChoice> kept = read_kept_choice(m_choice_file);
    if (!kept || kept->restore_token.empty()) return {};
    // ScreenCastPortal::start leaves an empty token out of its request, while the kept size still
    // answers chosen_size.
    kept->restore_token.clear();
    log::info(kLogTarget, "屏幕共享的选择已清除，下次开始录制时由桌面重新询问");
    Status written = keep_choice(m_choice_file, *kept);
    if (!written) return make_error("无法清除屏幕共享的选择: " + written.error());
    return {};
}

// An older stream still writes to its own StreamPointer, so its late updates cannot pass for the
// new cast's.
std::shared_ptr<StreamPointer> PortalDesktop::new_stream_pointer() {
    std::lock_guard lock(m_pointer_mutex);
    m_pointer = std::make_shared<StreamPointer>();
    return m_pointer;
}

Result<PointerPosition> PortalDesktop::pointer() {
    std::shared_ptr<StreamPointer> current;
    {
        std::lock_guard lock(m_pointer_mutex);
        // The copied shared_ptr keeps the object alive after unlocking, even if new_stream_pointer
        // replaces it.
        current = m_pointer;
    }
    const std::optional<PointerPosition> position = current ? current->get() : std::nullopt;
    if (!position) return make_error(kNoPointer);
    return *position;
}

Result<std::unique_ptr<FrameGrabber>> PortalScreenCapture::open_display_grabber(const ScreenArea& area) {
    // Has to come before start_cast, which rewrites the kept size.
    const PixelSize listed = TRY(m_desktop->chosen_size());
    auto cast = TRY(m_desktop->start_cast());
    // PipeWireFrames::open takes the descriptor over; -1 stops Cast's destructor from closing it
    // too.
    const int fd = std::exchange(cast->pipewire_fd, -1);
    auto frames = TRY(PipeWireFrames::open(fd, cast->node, cast->pointer_metadata ? m_desktop->new_stream_pointer() : nullptr));
    // Compared with the listed size, not the new cast's: with 1920x1080 listed, that area at the
    // origin stays whole even if the user now picks a 1280x720 window.
    const bool whole = area.x == 0 && area.y == 0 && area.width == listed.width && area.height == listed.height;
    return std::unique_ptr<FrameGrabber>(new PortalGrabber(std::move(cast), std::move(frames), area, whole));
}

// Can wait on the desktop's picker when no size is kept.
Result<std::vector<DisplayInfo>> PortalDisplays::list() {
    const PixelSize size = TRY(m_desktop->chosen_size());
    DisplayInfo display;
    display.id = kPortalDisplayId;
    display.width = size.width;
    display.height = size.height;
    display.primary = true;
    display.title = kPortalDisplayTitle;
    return std::vector<DisplayInfo>{display};
}

}  // namespace vornel::platform::portal
