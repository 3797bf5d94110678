#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/result.h"
#include "platform/displays.h"
#include "platform/screen_capture.h"

// The frames of one PipeWire video stream (a screen-cast portal's node) in shared memory:
//
//   PipeWire thread: dequeue newest buffer ─▶ copy as BGRA into `latest` (under its mutex)
//   grabbing thread: take() ─▶ trades buffers with `latest` when it is newer ─▶ BgraView
//
// A compositor sends frames only when the screen changes; between them take() gives the last one
// again, so the capture's pacing repeats it.
namespace vornel::platform::portal {

// Where the stream's cursor metadata last put the pointer, in pixels of the stream (the portal
// display's space). Thread-safe.
class StreamPointer {
public:
    void set(PointerPosition position);
    std::optional<PointerPosition> get() const;

private:
    mutable std::mutex m_mutex;
    std::optional<PointerPosition> m_position;  // guarded by m_mutex
};

class PipeWireFrames {
public:
    // Thread-safe. Connects on `fd` (taken over) to `node`, accepting BGRx, BGRA, RGBx and RGBA.
    // With `pointer`, asks for cursor metadata and keeps each position it tells there.
    static Result<std::unique_ptr<PipeWireFrames>> open(int fd, uint32_t node,
                                                        std::shared_ptr<StreamPointer> pointer = nullptr);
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
