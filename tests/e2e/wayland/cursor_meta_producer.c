// Test-only: a PipeWire video source (320×240 BGRx) whose buffers carry cursor metadata, the
// pointer moving right along y = 120 at 100 pixels a second from x = 0 (wrapping at 300), timed
// from the stream's first frame. Prints "node N" once the stream is ready. Ends on SIGTERM.
#include <pipewire/pipewire.h>
#include <signal.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#define WIDTH 320
#define HEIGHT 240
// Room for the cursor and bitmap headers without any pixels, the least that on_param_changed
// offers.
#define META_SIZE ((int)(sizeof(struct spa_meta_cursor) + sizeof(struct spa_meta_bitmap)))

struct producer {
    struct pw_main_loop* loop;
    struct pw_stream* stream;
    struct spa_hook listener;
    struct spa_source* timer;
    // Monotonic time of the first buffer filled, in seconds; 0 means that none has been filled
    // yet.
    double first;
    int printed;
};

static double now_secs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Fills one buffer per graph cycle, as set off by on_timeout. When no buffer is free the cycle is
// skipped, but the pointer does not fall behind, since its place comes from elapsed time and not
// from a frame count.
static void on_process(void* data) {
    struct producer* p = data;
    struct pw_buffer* b = pw_stream_dequeue_buffer(p->stream);
    if (!b) return;
    struct spa_buffer* buf = b->buffer;
    struct spa_data* d = &buf->datas[0];
    if (p->first == 0) p->first = now_secs();
    const double t = now_secs() - p->first;
    if (d->data) {
        // A picture that changes every frame, so that every frame is new.
        memset(d->data, (int)(t * 60) & 0xff, WIDTH * HEIGHT * 4);
        // The chunk tells the consumer which bytes are valid: rows of 1280 bytes, 307200 in all.
        d->chunk->offset = 0;
        d->chunk->stride = WIDTH * 4;
        d->chunk->size = WIDTH * HEIGHT * 4;
    }
    struct spa_meta_cursor* cursor = spa_buffer_find_meta_data(buf, SPA_META_Cursor, sizeof(*cursor));
    // Null when the negotiated buffers have no cursor metadata; the picture is then sent without
    // it.
    if (cursor) {
        // An id of 0 would mark the cursor data as invalid.
        cursor->id = 1;
        cursor->flags = 0;
        // At t = 2.5 this gives 250; at t = 3.2 it gives 320 % 300 = 20.
        cursor->position.x = (int32_t)(t * 100) % 300;
        cursor->position.y = 120;
        cursor->hotspot.x = 0;
        cursor->hotspot.y = 0;
        // Zero says that no pointer image comes with the position, so the headers alone are
        // enough.
        cursor->bitmap_offset = 0;
    }
    pw_stream_queue_buffer(p->stream, b);
}

static void on_param_changed(void* data, uint32_t id, const struct spa_pod* param) {
    struct producer* p = data;
    // A null param means the format was cleared. Buffers are offered only once a format is set.
    if (!param || id != SPA_PARAM_Format) return;
    uint8_t bytes[1024];
    struct spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof(bytes));
    const struct spa_pod* params[2];
    params[0] = spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8),
        SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(WIDTH * HEIGHT * 4),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(WIDTH * 4), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)));
    // The upper limit leaves room for a 256×256 pointer image at 4 bytes a pixel, so a consumer
    // that asks for such space can still agree on a size.
    params[1] = spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                           SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
                                           SPA_POD_CHOICE_RANGE_Int(META_SIZE, META_SIZE, META_SIZE + 256 * 256 * 4));
    pw_stream_update_params(p->stream, params, 2);
}

static void on_state_changed(void* data, enum pw_stream_state old, enum pw_stream_state state, const char* error) {
    struct producer* p = data;
    (void)old;
    if (state == PW_STREAM_STATE_ERROR) fprintf(stderr, "stream error: %s\n", error ? error : "");
    // The first expiry is 1 ns away because an all-zero value would disarm the timer. After that
    // it fires about 30 times a second; false makes the times relative.
    if (state == PW_STREAM_STATE_STREAMING) pw_loop_update_timer(pw_main_loop_get_loop(p->loop), p->timer,
                                                                 &(struct timespec){0, 1}, &(struct timespec){0, 33333333}, false);
    // Either state can be the first to come, and the stream may return to them later, so the flag
    // keeps the line to one. The flush matters when stdout is a pipe, where the line would
    // otherwise stay in the buffer.
    if ((state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) && !p->printed) {
        printf("node %u\n", pw_stream_get_node_id(p->stream));
        fflush(stdout);
        p->printed = 1;
    }
}

static void on_timeout(void* data, uint64_t expirations) {
    struct producer* p = data;
    (void)expirations;
    // As the driver, this stream sets the pace of the graph: each trigger starts a cycle, which
    // leads to on_process.
    pw_stream_trigger_process(p->stream);
}

static void on_quit(void* data, int signal_number) {
    (void)signal_number;
    // Only ends the loop; main does the clean-up once pw_main_loop_run returns.
    pw_main_loop_quit(((struct producer*)data)->loop);
}

static const struct pw_stream_events stream_events = {
    PW_VERSION_STREAM_EVENTS,
    .state_changed = on_state_changed,
    .param_changed = on_param_changed,
    .process = on_process,
};

int main(int argc, char* argv[]) {
    // Zeroing sets "no frame yet" and "not printed". The callbacks keep a pointer to this local,
    // which lasts until the loop has ended.
    struct producer p = {0};
    pw_init(&argc, &argv);
    p.loop = pw_main_loop_new(NULL);
    struct pw_loop* loop = pw_main_loop_get_loop(p.loop);
    pw_loop_add_signal(loop, SIGTERM, on_quit, &p);
    pw_loop_add_signal(loop, SIGINT, on_quit, &p);
    p.timer = pw_loop_add_timer(loop, on_timeout, &p);
    p.stream = pw_stream_new_simple(loop, "vornel-test-cursor-source",
                                    pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                                                      PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Screen", NULL),
                                    &stream_events, &p);
    uint8_t bytes[1024];
    struct spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof(bytes));
    const struct spa_pod* formats[1];
    // A frame rate of 0/1 means a variable rate, bounded by the maximum of 30/1.
    formats[0] = spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx),
        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&SPA_RECTANGLE(WIDTH, HEIGHT)), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&SPA_FRACTION(0, 1)), SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_Fraction(&SPA_FRACTION(30, 1)));
    // The DRIVER flag goes with the timer's triggers, and MAP_BUFFERS gives on_process a pointer
    // it can write through.
    pw_stream_connect(p.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                      PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS, formats, 1);
    pw_main_loop_run(p.loop);
    // The stream goes before the loop it was created on.
    pw_stream_destroy(p.stream);
    pw_main_loop_destroy(p.loop);
    pw_deinit();
    return 0;
}
