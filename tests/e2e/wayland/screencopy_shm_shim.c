// Test-only: lets Debian 12's xdg-desktop-portal-wlr (0.7.0) cast from a compositor without a
// GPU. That version starts a cast only once wlr-screencopy has announced a dma-buf format, which
// a compositor drawing with pixman never does. Loaded with LD_PRELOAD into the portal backend,
// this announces a dma-buf format right after each shared-memory one; the backend then finds
// no GPU that can allocate it and negotiates shared memory with the PipeWire consumer.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>
#include <wayland-client-core.h>

// The events of zwlr_screencopy_frame_v1, in the protocol's order.
struct frame_listener {
    void (*buffer)(void*, void*, uint32_t format, uint32_t width, uint32_t height, uint32_t stride);
    void (*flags)(void*, void*, uint32_t);
    void (*ready)(void*, void*, uint32_t, uint32_t, uint32_t);
    void (*failed)(void*, void*);
    void (*damage)(void*, void*, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*linux_dmabuf)(void*, void*, uint32_t format, uint32_t width, uint32_t height);
    void (*buffer_done)(void*, void*);
};

static const struct frame_listener* original;
static struct frame_listener patched;

// wl_shm's two fixed codes differ from the DRM fourcc codes the dma-buf event carries.
static uint32_t drm_format(uint32_t shm_format) {
    if (shm_format == 0) return 0x34325241;  // ARGB8888
    if (shm_format == 1) return 0x34325258;  // XRGB8888
    return shm_format;
}

static void on_buffer(void* data, void* frame, uint32_t format, uint32_t width, uint32_t height, uint32_t stride) {
    original->buffer(data, frame, format, width, height, stride);
    if (original->linux_dmabuf) original->linux_dmabuf(data, frame, drm_format(format), width, height);
}

int wl_proxy_add_listener(struct wl_proxy* proxy, void (**implementation)(void), void* data) {
    static int (*next)(struct wl_proxy*, void (**)(void), void*);
    if (!next) next = (int (*)(struct wl_proxy*, void (**)(void), void*))dlsym(RTLD_NEXT, "wl_proxy_add_listener");
    if (strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") == 0) {
        original = (const struct frame_listener*)implementation;
        patched = *original;
        patched.buffer = on_buffer;
        implementation = (void (**)(void))&patched;
    }
    return next(proxy, implementation, data);
}
