#pragma once

// Synchronisation for the concurrency tests, built on the standard library so
// that it does not depend on the code under test. Every wait is bounded.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace threadtest {

int const kPatienceMillis = 5000;

// Polls until the predicate holds or the patience runs out.
inline bool eventually(std::function<bool()> const& predicate, int patienceMillis = kPatienceMillis) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMillis);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        usleep(200);
    }
    return true;
}

// A one-shot gate: waiters block until it opens.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cond.notify_all();
    }
    bool wait(int patienceMillis = kPatienceMillis) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(patienceMillis), [this] { return m_open; });
    }
    bool isOpen() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_open;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_open = false;
};

}  // namespace threadtest
