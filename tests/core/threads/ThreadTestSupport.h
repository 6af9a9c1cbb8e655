#pragma once

// Synchronisation for the concurrency tests, built on the standard library so
// that it does not depend on the code under test. Every wait is bounded.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tests/support/Patience.h"

namespace threadtest {

using testsupport::eventually;
using testsupport::kPatienceMillis;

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
