#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/result.h"
#include "base/worker_pool.h"

namespace vornel {

// A named thread that works until its stop source is asked to stop and hands one value to
// join(). The stop source is the caller's and may stop several workers at once; a worker
// dropped or replaced without a join asks it to stop and waits for the thread. (Not a
// std::jthread: that one stops through a source of its own, which nobody else can share.)
template <class T>
class WorkerThread {
public:
    WorkerThread() = default;
    WorkerThread(WorkerThread&&) noexcept = default;
    WorkerThread& operator=(WorkerThread&& other) noexcept {
        if (this != &other) {
            stop_and_join();
            m_stop = std::move(other.m_stop);
            m_result = std::move(other.m_result);
            m_thread = std::move(other.m_thread);
        }
        return *this;
    }
    ~WorkerThread() { stop_and_join(); }

    // Runs `body(std::stop_token) -> T` on a thread named `name`; the body catches its own
    // faults. Fails with the system's text when no thread can be made. Thread-safe.
    template <class Body>
    static Result<WorkerThread> start(std::string name, std::stop_source stop, Body body) {
        WorkerThread worker;
        worker.m_stop = stop;
        worker.m_result = std::make_shared<std::optional<T>>();
        try {
            worker.m_thread = std::thread([name = std::move(name), token = stop.get_token(), body = std::move(body),
                                           result = worker.m_result]() mutable {
                set_thread_name(name);
                result->emplace(body(token));
            });
        } catch (const std::system_error& error) {
            return make_error(error.what());
        }
        return worker;
    }

    // Waits for the thread and takes its value; nothing on later calls. Owner only.
    std::optional<T> join() {
        if (!m_thread.joinable()) return std::nullopt;
        m_thread.join();
        return std::move(*m_result);
    }

private:
    void stop_and_join() {
        if (!m_thread.joinable()) return;
        m_stop.request_stop();
        m_thread.join();
    }

    std::stop_source m_stop{std::nostopstate};
    // Shared with the thread, so that moving the worker never moves it under the thread.
    std::shared_ptr<std::optional<T>> m_result;
    std::thread m_thread;
};

}  // namespace vornel
