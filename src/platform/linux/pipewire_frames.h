#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.h"
#include "platform/screen_capture.h"

// The frames of one PipeWire video stream (a screen-cast portal's node) in shared memory:
//
//   PipeWire thread: dequeue newest buffer ─▶ copy as BGRA into `latest` (under its mutex)
//   grabbing thread: take() ─▶ trades buffers with `latest` when it is newer ─▶ BgraView
//
// A compositor sends frames only when the screen changes; between them take() gives the last one
// again, so the capture's pacing repeats it.
namespace vornel::platform::portal {

class PipeWireFrames {
public:
    // Thread-safe. Connects on `fd` (taken over) to `node`, accepting BGRx, BGRA, RGBx and RGBA.
    static Result<std::unique_ptr<PipeWireFrames>> open(int fd, uint32_t node);
    ~PipeWireFrames();

    // One thread at a time. Frame: `picture` shows the newest frame, valid until the next call;
    // NoPicture before the first; SourceGone once the stream ended or failed.
    GrabStatus take(BgraView& picture);

    struct State;

private:
    explicit PipeWireFrames(std::unique_ptr<State> state);

    std::unique_ptr<State> m_state;
    std::vector<uint8_t> m_held;  // the grabbing thread's frame
    BgraView m_held_view;
    uint64_t m_held_sequence = 0;
};

}  // namespace vornel::platform::portal
