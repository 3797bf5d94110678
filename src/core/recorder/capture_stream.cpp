#include "core/recorder/capture_stream.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/worker_pool.h"
#include "core/recorder/capture_sources.h"
#include "core/recorder/yuv420.h"

namespace vornel::recorder {

namespace {

// The longest single sleep between grabs. At 1 frame per second a stop would otherwise take up to
// a second to be noticed.
constexpr std::chrono::milliseconds kStopPollPeriod{20};

struct OpenedSource {
    CaptureRect rect;
    std::unique_ptr<platform::FrameGrabber> grabber;
};

// Rounds before pixel_length, which truncates: a width of 799.9999 left by arithmetic on doubles
// becomes 800, not 799. The origin stays signed, since a display can lie left of or above the
// global origin.
platform::ScreenArea screen_area(const CaptureRect& rect) {
    return {static_cast<int32_t>(std::llround(rect.x)), static_cast<int32_t>(std::llround(rect.y)),
            pixel_length(std::round(rect.width)), pixel_length(std::round(rect.height))};
}

// An id that is not in the content just read is an InvalidSource error, while a grabber that fails
// to open is reported as Other.
Result<OpenedSource> open_source(platform::ScreenCapture& capture, const CaptureContent& content,
                                 const CaptureRequest& request) {
    const SourceId id = TRY(parse_source_id(request.source_id));
    const auto unknown = [&] { return recorder_error(ErrorKind::InvalidSource, request.source_id); };

    OpenedSource source;
    Result<std::unique_ptr<platform::FrameGrabber>> grabber = make_error("");
    if (id.kind == SourceKind::Window) {
        const auto window = std::find_if(content.windows.begin(), content.windows.end(),
                                         [&](const platform::WindowInfo& w) { return w.id == id.number; });
        if (window == content.windows.end()) return unknown();
        source.rect = {double(window->x), double(window->y), double(window->width), double(window->height)};
        grabber = capture.open_window_grabber(window->id);
    } else {
        const auto display = std::find_if(content.displays.begin(), content.displays.end(),
                                          [&](const platform::DisplayInfo& d) { return d.id == id.number; });
        if (display == content.displays.end()) return unknown();
        source.rect = {double(display->x), double(display->y), double(display->width), double(display->height)};
        // A crop applies to displays only; for a window it is ignored. It counts from the
        // display's corner, but the grabber needs global coordinates: on a display at x = 1920, a
        // crop at x = 100 is grabbed from 2020.
        if (request.crop) source.rect = TRY(clamp_crop(source.rect, *request.crop)).capture;
        grabber = capture.open_display_grabber(screen_area(source.rect));
    }
    if (!grabber) return recorder_error(ErrorKind::Other, grabber.error());
    source.grabber = std::move(grabber).value();
    return source;
}

// Everything the capture thread owns or shares.
struct CaptureLoop {
    std::unique_ptr<platform::FrameGrabber> grabber;
    CaptureRect rect;
    PixelSize size;
    uint32_t fps = 30;
    std::shared_ptr<FrameChannel> frames;
    std::shared_ptr<BoundedChannel<CaptureReady>> ready;
    std::shared_ptr<std::atomic<uint64_t>> dropped;
    std::stop_token stop;
    // Frames come back from the encoder; a few in flight are the usual case.
    std::shared_ptr<FrameBuffers> buffers = std::make_shared<FrameBuffers>(kFrameChannelCapacity);
};

// The capture thread: grabs on a fixed schedule (a slow grab delays one frame, not the ones
// after it) and never waits on the encoder.
void run_capture(CaptureLoop loop) {
    set_thread_name(kCaptureThreadName);
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / loop.fps));
    auto next_grab = Clock::now();
    bool first_frame = true;
    while (!loop.stop.stop_requested()) {
        BgraView picture;
        // The grabbers read the picture first and then work on it (the eraser's bookkeeping
        // took a few hundred milliseconds on a first grab under load): the grab's start is
        // when the screen showed it, give or take one round trip to the server.
        const auto captured_at = Clock::now();
        const platform::GrabStatus status = loop.grabber->grab(picture);
        if (status == platform::GrabStatus::SourceGone) {
            log::info(targets::recorder, "录制源已消失，屏幕录制结束");
            break;
        }
        if (status == platform::GrabStatus::DisplayLost) {
            log::warn(targets::recorder, "显示连接已断开，屏幕录制结束");
            break;
        }
        if (status == platform::GrabStatus::Frame) {
            YuvFrame frame = encoder_frame(picture, loop.size, loop.buffers);
            frame.captured_at = captured_at;
            if (first_frame) {
                first_frame = false;
                (void)loop.ready->try_send({loop.rect, frame.width / loop.rect.width, frame.width, frame.height,
                                            captured_at, loop.grabber->pointer_in_picture()});
            }
            // Only this thread closes the channel, so a refused frame means a full one.
            if (!loop.frames->try_send(std::move(frame))) loop.dropped->fetch_add(1);
        }

        next_grab += period;
        // A grab the scheduler delayed past its interval holds the next interval's picture: the
        // grab due then would only compete with it for one place on the timeline.
        while (next_grab <= captured_at) next_grab += period;
        auto now = Clock::now();
        // After a stall, start afresh rather than grabbing the missed frames back to back.
        if (next_grab + period < now) next_grab = now;
        while (!loop.stop.stop_requested() && now < next_grab) {
            std::this_thread::sleep_for(std::min<Clock::duration>(next_grab - now, kStopPollPeriod));
            now = Clock::now();
        }
    }
    // The grabber's connection goes before the consumers learn that the stream ended.
    loop.grabber.reset();
    loop.frames->close();
    loop.ready->close();
}

}  // namespace

Result<CaptureHandle> start_capture(platform::ScreenCapture& capture, platform::Displays& displays,
                                    const CaptureRequest& request, std::chrono::milliseconds first_frame_timeout) {
    const auto content = TRY(read_capture_content(displays, capture));
    OpenedSource source = TRY(open_source(capture, content, request));

    CaptureLoop loop;
    loop.rect = source.rect;
    loop.size = output_size(source.rect);
    loop.grabber = std::move(source.grabber);
    // A rate of 0 would make run_capture divide by zero when it computes the period.
    loop.fps = std::max<uint32_t>(request.fps, 1);
    loop.frames = std::make_shared<FrameChannel>(kFrameChannelCapacity);
    loop.ready = std::make_shared<BoundedChannel<CaptureReady>>(1);
    loop.dropped = std::make_shared<std::atomic<uint64_t>>(0);
    std::stop_source stop;
    loop.stop = stop.get_token();

    CaptureHandle handle;
    handle.frames = loop.frames;
    handle.dropped_frames = loop.dropped;
    // The copied stop source shares its state with the token in the loop, so the handle can end
    // the thread after this function's own stop source is gone.
    handle.stop = [stop]() mutable { stop.request_stop(); };
    const auto ready = loop.ready;
    try {
        // Not joined: the stop request ends it, and it shares nothing but the channels and counters.
        std::thread(run_capture, std::move(loop)).detach();
    } catch (const std::system_error& error) {
        return recorder_error(ErrorKind::Other, std::string("启动屏幕录制线程失败: ") + error.what());
    }

    auto first = ready->recv_until(std::chrono::steady_clock::now() + first_frame_timeout);
    if (!first) {
        // The detached thread would otherwise go on grabbing with no handle left to stop it.
        handle.stop();
        return recorder_error(ErrorKind::Other, kNoFirstFrameText);
    }
    handle.ready = *first;
    log::info(targets::recorder, "屏幕录制已开始",
              {{"source", log::quoted(request.source_id)},
               {"size", std::to_string(handle.ready.pixel_width) + "x" + std::to_string(handle.ready.pixel_height)},
               {"fps", std::to_string(request.fps)}});
    return handle;
}

// Takes the scale from the tighter side, averages the covered source pixels and centres the
// result. A 1000 × 500 picture in 400 × 400 gets scale 0.4, so 400 × 200 pixels of content with
// 100 black rows above and below.
VideoFrame fit_frame(const BgraView& frame, uint32_t width, uint32_t height) {
    VideoFrame out;
    out.width = width;
    out.height = height;
    out.bytes_per_row = width * 4;
    out.pixels.assign(size_t(out.bytes_per_row) * height, 0);
    for (size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 0xFF;
    if (frame.width == 0 || frame.height == 0 || width == 0 || height == 0) return out;

    const double scale = std::min(double(width) / frame.width, double(height) / frame.height);
    const auto content_side = [scale](uint32_t source, uint32_t limit) {
        // The minimum of 1 keeps very thin pictures visible: 4000 × 1 into 400 × 400 scales the
        // height to 0.1, which rounds to 0. The limit keeps the content within the target, which
        // the centring subtraction relies on.
        return std::clamp<uint32_t>(uint32_t(std::lround(source * scale)), 1, limit);
    };
    const uint32_t content_width = content_side(frame.width, width);
    const uint32_t content_height = content_side(frame.height, height);
    const uint32_t left = (width - content_width) / 2;
    const uint32_t top = (height - content_height) / 2;

    // The source span [first, last) an output column or row covers; at least one pixel.
    const auto spans = [](uint32_t source, uint32_t target) {
        std::vector<std::pair<uint32_t, uint32_t>> out_spans(target);
        for (uint32_t i = 0; i < target; ++i) {
            // Multiplied in 64 bits, as the product can exceed 32. Shrinking 5 pixels to 2 gives
            // [0, 2) and [2, 5), with no gap or overlap; enlarging 2 to 4 uses each source pixel
            // twice, the one-pixel minimum filling spans that would be empty.
            const auto first = uint32_t(uint64_t(i) * source / target);
            const auto last = uint32_t(uint64_t(i + 1) * source / target);
            out_spans[i] = {first, std::max(last, first + 1)};
        }
        return out_spans;
    };
    const auto columns = spans(frame.width, content_width);
    const auto rows = spans(frame.height, content_height);
    for (uint32_t y = 0; y < content_height; ++y) {
        uint8_t* out_row = out.pixels.data() + size_t(top + y) * out.bytes_per_row + size_t(left) * 4;
        for (uint32_t x = 0; x < content_width; ++x) {
            uint32_t sum[4] = {0, 0, 0, 0};
            for (uint32_t sy = rows[y].first; sy < rows[y].second; ++sy) {
                const uint8_t* pixel =
                    frame.pixels + size_t(sy) * frame.bytes_per_row + size_t(columns[x].first) * 4;
                for (uint32_t sx = columns[x].first; sx < columns[x].second; ++sx, pixel += 4)
                    for (int c = 0; c < 4; ++c) sum[c] += pixel[c];
            }
            const uint32_t count = (rows[y].second - rows[y].first) * (columns[x].second - columns[x].first);
            for (int c = 0; c < 4; ++c) out_row[size_t(x) * 4 + c] = uint8_t(sum[c] / count);
        }
    }
    return out;
}

YuvFrame encoder_frame(const BgraView& picture, PixelSize size, std::shared_ptr<FrameBuffers> buffers) {
    YuvFrame frame;
    frame.width = size.width;
    frame.height = size.height;
    const size_t bytes = yuv420_size(size.width, size.height);
    // Has to come before the move below, which empties `buffers`. Without a pool the frame
    // allocates its own planes.
    frame.planes = buffers ? buffers->take(bytes) : std::vector<uint8_t>(bytes);
    frame.reuse = std::move(buffers);
    // A picture a pixel larger only loses its last column or row.
    const bool odd_pixel_only = picture.width >= size.width && picture.width - size.width <= 1 &&
                                picture.height >= size.height && picture.height - size.height <= 1;
    if (odd_pixel_only) {
        bgra_to_yuv420(picture, size.width, size.height, frame.planes.data());
    } else {
        const VideoFrame fitted = fit_frame(picture, size.width, size.height);
        bgra_to_yuv420(fitted.view(), size.width, size.height, frame.planes.data());
    }
    return frame;
}

}  // namespace vornel::recorder
