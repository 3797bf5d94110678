#pragma once

#include <chrono>
#include <cstdint>

#include "base/result.h"
#include "core/recorder/capture_geometry.h"
#include "core/recorder/recorder_types.h"
#include "platform/displays.h"
#include "platform/screen_capture.h"

// The screen capture stream: a display, a cropped part of one, or one window, grabbed at the
// requested rate on a thread of its own and handed to the encoder as 4:2:0 frames.
//
//   source id ──▶ capture rectangle, video size ──▶ grabber (own X connection)
//        "vornel-capture": grab ─▶ fit to the video size, 4:2:0 ─▶ try_send ─▶ frame channel (8)
//                            └─ first frame ─▶ CaptureReady ─▶ start_capture returns
namespace vornel::recorder {

inline constexpr std::chrono::seconds kFirstFrameTimeout{15};
inline constexpr const char* kNoFirstFrameText = "屏幕录制未产生画面，请确认所录的显示器或窗口正显示在屏幕上，然后重试";
inline constexpr const char* kCaptureThreadName = "vornel-capture";

// Thread-safe; blocks until the first frame arrives, at most `first_frame_timeout`. The frames
// flow until the handle's stop() is called (the thread then ends within 20 ms) or the source
// goes away (a window that was closed); either way the frame channel is closed at the end.
// `capture` and `displays` are only used before this returns.
Result<CaptureHandle> start_capture(platform::ScreenCapture& capture, platform::Displays& displays,
                                    const CaptureRequest& request,
                                    std::chrono::milliseconds first_frame_timeout = kFirstFrameTimeout);

// The picture scaled to fit width × height, keeping its proportions and centred on black (each
// video pixel the average of the source pixels it covers). Thread-safe.
VideoFrame fit_frame(const BgraView& picture, uint32_t width, uint32_t height);

// A grabbed picture as the encoder takes it, in the video's (even) size: one just a pixel
// larger in either direction (the odd pixel the even size leaves out) loses its last column or
// row; any other size is fitted first. Its buffer comes from `buffers` when given, and goes back
// there when the frame ends.
YuvFrame encoder_frame(const BgraView& picture, PixelSize size, std::shared_ptr<FrameBuffers> buffers = {});

}  // namespace vornel::recorder
