#pragma once

#include <functional>
#include <future>
#include <type_traits>

namespace vornel::shell {

// Marks the calling thread as the one that runs the GTK main loop. Call once, first thing.
void adopt_main_thread();
bool on_main_thread();

// Runs `job` on the GTK main loop: at once when already there, else posted (in order).
// Thread-safe.
void run_on_main(std::function<void()> job);

// Runs `job` on the main loop and waits for its result. Thread-safe; from the main thread it
// simply calls `job`.
template <class F>
auto run_on_main_and_wait(F&& job) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (on_main_thread()) return job();
    std::packaged_task<R()> task(std::forward<F>(job));
    auto future = task.get_future();
    run_on_main([&task] { task(); });
    return future.get();
}

}  // namespace vornel::shell
