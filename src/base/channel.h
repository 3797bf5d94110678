#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace vornel {

// A bounded multi-producer queue. Producers in system callbacks only try to send: a full
// channel refuses the item at once (the caller counts what it drops). Thread-safe.
template <class T>
class BoundedChannel {
public:
    explicit BoundedChannel(size_t capacity) : m_capacity(capacity) {}

    // False when the channel is full or closed; the item is then dropped by the caller.
    bool try_send(T item) {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed || m_items.size() >= m_capacity) return false;
            m_items.push_back(std::move(item));
        }
        m_ready.notify_one();
        return true;
    }

    // The next item, waiting until `deadline`; nothing on timeout or when closed and drained.
    std::optional<T> recv_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(m_mutex);
        m_ready.wait_until(lock, deadline, [this] { return m_closed || !m_items.empty(); });
        return pop_locked();
    }

    std::optional<T> try_recv() {
        std::lock_guard lock(m_mutex);
        return pop_locked();
    }

    // Wakes waiting receivers; items already queued can still be received.
    void close() {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
    }

    // Closed and nothing left to receive.
    bool finished() const {
        std::lock_guard lock(m_mutex);
        return m_closed && m_items.empty();
    }

private:
    std::optional<T> pop_locked() {
        if (m_items.empty()) return std::nullopt;
        T item = std::move(m_items.front());
        m_items.pop_front();
        return item;
    }

    const size_t m_capacity;
    mutable std::mutex m_mutex;  // guards m_items and m_closed
    std::condition_variable m_ready;
    std::deque<T> m_items;
    bool m_closed = false;
};

}  // namespace vornel
