#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vornel {

// A fixed set of named threads running posted jobs in order of arrival. Thread-safe.
class WorkerPool {
public:
    WorkerPool(size_t threads, std::string name);
    ~WorkerPool();  // finishes the queued jobs, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::function<void()> job);

private:
    void run();

    std::mutex m_mutex;  // guards m_jobs and m_stopping
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// Names the calling thread as tools (top, gdb) show it; at most 15 bytes are kept.
void set_thread_name(const std::string& name);

}  // namespace vornel
