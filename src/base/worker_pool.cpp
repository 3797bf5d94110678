/*
 * Posted jobs pass through one mutex-guarded queue to threads that sleep until there is work or
 * the pool is stopping.
 */
#include "base/worker_pool.h"

#include <pthread.h>

namespace vornel {

void set_thread_name(const std::string& name) {
    // Linux refuses a name longer than 15 bytes outright, so without the cut a long one would not
    // be set.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

WorkerPool::WorkerPool(size_t threads, std::string name) {
    for (size_t i = 0; i < threads; ++i) {
        m_threads.emplace_back([this, name] {
            set_thread_name(name);
            run();
        });
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& t : m_threads) t.join();
}

void WorkerPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void WorkerPool::run() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Stopping alone ends no thread: with three jobs still queued, those are run first.
            if (m_jobs.empty()) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Run outside the lock, so that jobs can overlap and may themselves post.
        job();
    }
}

}  // namespace vornel
