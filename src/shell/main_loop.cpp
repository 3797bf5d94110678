/*
 * Remembers which thread runs the GTK loop and sends work to it. Until a thread is adopted the
 * stored id matches no running thread, so jobs are posted instead of run in place.
 */
#include "shell/main_loop.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace vornel::shell {

namespace {
std::atomic<std::thread::id> g_main_thread;
}

void adopt_main_thread() { g_main_thread = std::this_thread::get_id(); }

bool on_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void run_on_main(std::function<void()> job) {
    if (on_main_thread()) {
        job();
        return;
    }
    // The heap copy outlives this call; GLib's destroy callback deletes it once the source is
    // removed.
    auto* boxed = new std::function<void()>(std::move(job));
    g_main_context_invoke_full(
        g_main_context_default(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vornel::shell
