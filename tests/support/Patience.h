#pragma once
// Bounded waits for tests of concurrent code. They return as soon as what
// they wait for has happened, so a generous patience costs nothing on a
// passing run and keeps a slow or loaded machine from failing one; only a
// fault that really blocks uses it up. Built on the standard library alone,
// so they do not depend on the code under test.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

int const kPatienceMillis = 60000;

// Polls until the predicate holds or the patience runs out.
inline bool eventually(std::function<bool()> const& predicate, int patienceMillis = kPatienceMillis) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMillis);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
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

// Turns a wait that never ends (a join, a wait without a timeout) into a
// failure: unless it is destroyed within the patience, it names the running
// test and what it waited for, and ends the process.
class Watchdog {
public:
    explicit Watchdog(std::string what, int patienceMillis = kPatienceMillis)
        : m_what(std::move(what)), m_thread([this, patienceMillis] { watch(patienceMillis); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_cond.notify_all();
        m_thread.join();
    }
    Watchdog(Watchdog const&) = delete;
    Watchdog& operator=(Watchdog const&) = delete;

private:
    void watch(int patienceMillis) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_cond.wait_for(lock, std::chrono::milliseconds(patienceMillis), [this] { return m_done; })) {
            return;
        }
        ::testing::TestInfo const* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::fprintf(stderr, "%s.%s: %s did not end within %d ms\n", test ? test->test_suite_name() : "?",
                     test ? test->name() : "?", m_what.c_str(), patienceMillis);
        std::abort();
    }

    std::string const m_what;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_done = false;
    std::thread m_thread;
};

}  // namespace testsupport
