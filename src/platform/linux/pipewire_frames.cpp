/*
 * Receives a shared screen from PipeWire and keeps its newest frame as BGRA for one consumer.
 * Opening connects a stream whose callbacks run on a PipeWire thread: they settle the format, then
 * copy each usable picture into `latest` under the mutex and count it. The consumer's take swaps
 * that buffer for its own, so it reads pixels without holding the lock. Any ending, by error,
 * disconnection or removal of the node, sets a flag that is never cleared, and take then reports
 * the source as gone. Teardown stops the thread before the shared state is freed.
 */
#include "platform/linux/pipewire_frames.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/debug/types.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "base/log.h"

namespace vornel::platform::portal {

constexpr std::string_view kLogTarget = targets::platform_portal;

// The callbacks get the address of this object as their user data, so it must stay in place and
// outlive the PipeWire thread. Only the members marked as guarded are shared with take.
struct PipeWireFrames::State {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    pw_registry* registry = nullptr;
    uint32_t node = 0;
    spa_hook stream_listener{};
    spa_hook core_listener{};
    spa_hook registry_listener{};
    spa_video_info_raw format{};  // the PipeWire thread's own
    std::shared_ptr<StreamPointer> pointer;  // none when no cursor metadata is asked for

    std::mutex mutex;
    std::vector<uint8_t> latest;  // guarded by mutex: BGRA, width × 4 bytes a row
    uint32_t latest_width = 0;    // guarded by mutex
    uint32_t latest_height = 0;   // guarded by mutex
    uint64_t sequence = 0;        // guarded by mutex: frames stored so far
    bool ended = false;           // guarded by mutex
    bool closing = false;         // guarded by mutex: our own disconnection ends it, unremarked
};

namespace {

using State = PipeWireFrames::State;

// Several callbacks may report the same ending, for instance an error followed by "unconnected";
// only the first is logged. During our own teardown `closing` silences even that one.
void mark_ended(State& state, std::string_view why) {
    std::lock_guard lock(state.mutex);
    if (!state.ended && !state.closing) log::warn(kLogTarget, "屏幕共享的画面流已结束: " + std::string(why));
    state.ended = true;
}

void on_state_changed(void* data, pw_stream_state before, pw_stream_state now, const char* error) {
    auto& state = *static_cast<State*>(data);
    log::debug(kLogTarget, "屏幕共享画面流状态",
               {{"from", pw_stream_state_as_string(before)}, {"to", pw_stream_state_as_string(now)}});
    // Only these two states are final. Others, such as paused, are just logged, since the stream
    // may resume from them.
    if (now == PW_STREAM_STATE_ERROR) mark_ended(state, error ? error : "error");
    else if (now == PW_STREAM_STATE_UNCONNECTED) mark_ended(state, "unconnected");
}

void on_param_changed(void* data, uint32_t id, const spa_pod* param) {
    auto& state = *static_cast<State*>(data);
    // A null param means that the format was cleared; the last parsed one then stays in `format`.
    if (!param || id != SPA_PARAM_Format) return;
    if (spa_format_video_raw_parse(param, &state.format) < 0) return;
    // Shared memory only: frames are read by the processor.
    uint8_t bytes[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(bytes, sizeof(bytes));
    spa_pod_frame frame;
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
    spa_pod_builder_add(&builder, SPA_PARAM_BUFFERS_dataType,
                        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd)), 0);
    // The finished pods lie inside `bytes` on this stack, so they must be handed to the stream
    // before the function returns.
    const spa_pod* params[2] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame)), nullptr};
    uint32_t count = 1;
    if (state.pointer) {
        // Room for the position and a bitmap up to 256 pixels square, which is not read.
        const auto size = [](int side) { return int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + side * side * 4; };
        spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
        // The size counts the headers plus 4 bytes a pixel: 16384 bytes of bitmap for the
        // preferred 64 pixel side, from none up to 262144 for 256.
        spa_pod_builder_add(&builder, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
                            SPA_POD_CHOICE_RANGE_Int(size(64), size(0), size(256)), 0);
        params[count++] = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
    }
    pw_stream_update_params(state.stream, params, count);
    log::info(kLogTarget, "屏幕共享画面格式",
              {{"format", spa_debug_type_find_short_name(spa_type_video_format, state.format.format)},
               {"size", std::to_string(state.format.size.width) + "x" + std::to_string(state.format.size.height)}});
}

// Copies one frame as BGRA; the red and blue of RGB orders trade places.
void store_frame(State& state, const uint8_t* pixels, uint32_t stride) {
    // `format` needs no lock here: on_param_changed writes it on this same thread.
    const uint32_t width = state.format.size.width;
    const uint32_t height = state.format.size.height;
    const bool rgb_order = state.format.format == SPA_VIDEO_FORMAT_RGBx || state.format.format == SPA_VIDEO_FORMAT_RGBA;
    // Held for the whole copy, so take never sees half a frame or a size that belongs to another
    // one.
    std::lock_guard lock(state.mutex);
    // take swaps buffers, so this one may still have the size of an older format.
    state.latest.resize(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        // Source rows may be padded while ours are packed. At a width of 1366 with a stride of
        // 5504, each row copies 5464 bytes and skips 40.
        const uint8_t* in = pixels + size_t(y) * stride;
        uint8_t* out = state.latest.data() + size_t(y) * width * 4;
        if (!rgb_order) {
            std::memcpy(out, in, size_t(width) * 4);
            continue;
        }
        for (uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = in[3];
        }
    }
    state.latest_width = width;
    state.latest_height = height;
    ++state.sequence;
}

// The position is where the pointer points (the hotspot's place); id 0 tells nothing new.
void read_pointer(State& state, spa_buffer* buffer) {
    if (!state.pointer) return;
    const auto* cursor = static_cast<const spa_meta_cursor*>(
        spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    // The cursor metadata tells nothing about buttons, so the left button is reported as up.
    if (cursor && spa_meta_cursor_is_valid(cursor))
        state.pointer->set(PointerPosition{cursor->position.x, cursor->position.y, false});
}

void on_process(void* data) {
    auto& state = *static_cast<State*>(data);
    // Only the newest picture of what has queued up matters; every pointer position is read.
    pw_buffer* newest = nullptr;
    // With three buffers queued, the first two go back to the stream unread except for their
    // pointer positions, and the third is kept.
    while (pw_buffer* next = pw_stream_dequeue_buffer(state.stream)) {
        read_pointer(state, next->buffer);
        if (newest) pw_stream_queue_buffer(state.stream, newest);
        newest = next;
    }
    if (!newest) return;
    const spa_data& plane = newest->buffer->datas[0];
    const uint32_t width = state.format.size.width;
    const uint32_t height = state.format.size.height;
    // A buffer may bring only metadata or a damaged picture; the previous frame then stays the
    // latest. The check for a height above zero also keeps `height - 1` below from wrapping.
    if (plane.data && plane.chunk && plane.chunk->size > 0 && !(plane.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) &&
        width > 0 && height > 0) {
        const uint32_t stride = plane.chunk->stride > 0 ? uint32_t(plane.chunk->stride) : width * 4;
        // The last row needs only its pixels, not its padding: 1920x1080 with a stride of 7744 and
        // no offset needs 7744 * 1079 + 7680 = 8363456 bytes. The sum is made in 64 bits so that
        // large values cannot wrap and pass the check.
        const uint64_t needed = uint64_t(plane.chunk->offset) + uint64_t(stride) * (height - 1) + uint64_t(width) * 4;
        if (stride >= width * 4 && needed <= plane.maxsize)
            store_frame(state, static_cast<const uint8_t*>(plane.data) + plane.chunk->offset, stride);
    }
    // Given back even when its picture was refused; the stream has a limited set of buffers and
    // would run dry.
    pw_stream_queue_buffer(state.stream, newest);
}

// Any error on the connection ends the stream, whichever object it concerns.
void on_core_error(void* data, uint32_t, int, int, const char* message) {
    mark_ended(*static_cast<State*>(data), message ? message : "core error");
}

// A stream whose node went (the portal ended the cast, or its back end died) only pauses.
void on_global_remove(void* data, uint32_t id) {
    auto& state = *static_cast<State*>(data);
    // The registry reports the removal of every global object; only the node given to open
    // matters.
    if (id == state.node) mark_ended(state, "node removed");
}

// Listeners keep a pointer to their event table instead of a copy, so the three tables live as
// long as the program. Events left null are not delivered.
const pw_registry_events kRegistryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global_remove = on_global_remove;
    return events;
}();

const pw_stream_events kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = on_state_changed;
    events.param_changed = on_param_changed;
    events.process = on_process;
    return events;
}();

const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = on_core_error;
    return events;
}();

// Also takes apart a half-opened state, as each member that is still null is skipped.
void destroy(State& state) {
    {
        // Released again before the loop is locked: callbacks run with the loop locked and then
        // take this mutex, so holding it while waiting for the loop could deadlock.
        std::lock_guard lock(state.mutex);
        state.closing = true;
    }
    if (state.loop) pw_thread_loop_lock(state.loop);
    if (state.stream) pw_stream_destroy(state.stream);
    if (state.registry) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(state.registry));
    if (state.core) pw_core_disconnect(state.core);
    if (state.loop) {
        // Stopping waits for the thread to finish, and the thread needs the loop lock to do so.
        // The context and the loop are destroyed only once it is gone.
        pw_thread_loop_unlock(state.loop);
        pw_thread_loop_stop(state.loop);
    }
    if (state.context) pw_context_destroy(state.context);
    if (state.loop) pw_thread_loop_destroy(state.loop);
}

}  // namespace

// This lock is separate from the frame mutex, so reading the pointer never waits for a frame copy.
void StreamPointer::set(PointerPosition position) {
    std::lock_guard lock(m_mutex);
    m_position = position;
}

std::optional<PointerPosition> StreamPointer::get() const {
    std::lock_guard lock(m_mutex);
    return m_position;
}

// Takes over `fd` in every case: the early failures close it here, and from pw_context_connect_fd
// on PipeWire owns it, even when that call fails.
Result<std::unique_ptr<PipeWireFrames>> PipeWireFrames::open(int fd, uint32_t node,
                                                             std::shared_ptr<StreamPointer> pointer) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
    auto state = std::make_unique<State>();
    state->loop = pw_thread_loop_new("vornel-pipewire", nullptr);
    if (!state->loop) {
        ::close(fd);
        return make_error("无法启动 PipeWire 线程");
    }
    state->context = pw_context_new(pw_thread_loop_get_loop(state->loop), nullptr, 0);
    if (!state->context || pw_thread_loop_start(state->loop) < 0) {
        ::close(fd);
        destroy(*state);
        return make_error("无法启动 PipeWire 线程");
    }
    // The thread is already running. The lock keeps callbacks out until the node, the pointer and
    // the stream they use are set.
    pw_thread_loop_lock(state->loop);
    state->core = pw_context_connect_fd(state->context, fd, nullptr, 0);
    if (!state->core) {
        // destroy takes the lock itself. Were it held here as well, it would still be held when
        // the thread is stopped, and that would hang.
        pw_thread_loop_unlock(state->loop);
        destroy(*state);
        return make_error("无法连接屏幕共享的 PipeWire 服务");
    }
    pw_core_add_listener(state->core, &state->core_listener, &kCoreEvents, state.get());
    state->node = node;
    state->pointer = std::move(pointer);
    state->registry = pw_core_get_registry(state->core, PW_VERSION_REGISTRY, 0);
    // The stream works without a registry too; on_global_remove then simply never runs.
    if (state->registry)
        pw_registry_add_listener(state->registry, &state->registry_listener, &kRegistryEvents, state.get());
    state->stream = pw_stream_new(state->core, "Vornel",
                                  pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                    PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    pw_stream_add_listener(state->stream, &state->stream_listener, &kStreamEvents, state.get());

    uint8_t bytes[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(bytes, sizeof(bytes));
    spa_rectangle size{1920, 1080};
    spa_rectangle min_size{1, 1};
    spa_rectangle max_size{16384, 16384};
    spa_fraction rate{30, 1};
    spa_fraction min_rate{0, 1};
    spa_fraction max_rate{1000, 1};
    spa_pod_frame frame;
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    // The first of the five formats is the preferred one and is listed again among the four
    // choices. All of them take 4 bytes a pixel, which on_process and store_frame rely on. The
    // minimum rate of 0/1 admits sources whose frame rate varies.
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
                        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
                        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &min_size, &max_size),
                        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &min_rate, &max_rate), 0);
    const auto* formats = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
    // MAP_BUFFERS has PipeWire map the shared memory, which gives on_process its `plane.data`.
    // Success means only that connecting has begun: take answers NoPicture until the first frame
    // is stored.
    const int connected =
        pw_stream_connect(state->stream, PW_DIRECTION_INPUT, node,
                          pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), &formats, 1);
    pw_thread_loop_unlock(state->loop);
    if (connected < 0) {
        destroy(*state);
        return make_error("无法接收屏幕共享的画面流");
    }
    return std::unique_ptr<PipeWireFrames>(new PipeWireFrames(std::move(state)));
}

PipeWireFrames::PipeWireFrames(std::unique_ptr<State> state) : m_state(std::move(state)) {}

// Once destroy returns no callback can run, so the state may be freed with the members.
PipeWireFrames::~PipeWireFrames() { destroy(*m_state); }

// The view points into `m_held` and holds until a later take swaps in a newer frame or this object
// is destroyed. Without a new frame the same picture is given again, still as Frame. `m_held` has
// no lock, so calls must not overlap.
GrabStatus PipeWireFrames::take(BgraView& picture) {
    State& state = *m_state;
    {
        std::lock_guard lock(state.mutex);
        if (state.ended) return GrabStatus::SourceGone;
        if (state.sequence == 0) return GrabStatus::NoPicture;
        // Frames stored between two calls are skipped: if the count went from 5 to 8, frame 8 is
        // taken and 6 and 7 are never seen.
        if (state.sequence != m_held_sequence) {
            // The PipeWire thread writes its next frame over the buffer handed back.
            m_held.swap(state.latest);
            // The size is read under the same lock as the swap, so it belongs to these pixels.
            // `latest` now holds an old picture, which is not read again before the count moves
            // on.
            m_held_view = {nullptr, state.latest_width, state.latest_height, state.latest_width * 4};
            m_held_sequence = state.sequence;
        }
    }
    m_held_view.pixels = m_held.data();
    picture = m_held_view;
    return GrabStatus::Frame;
}

}  // namespace vornel::platform::portal
