/*
 * Tests NBConditionSignal waits against NBThreadOnlyMutex and against a counting IMutex. A signal
 * with no waiter is lost, and waits of zero or less time out at once. Each wait releases the
 * caller's mutex one level and retakes it before returning. Long TimeSpans neither overflow into a
 * timeout nor cut the wait short. The multi-thread tests change the shared flag or turn under the
 * mutex before signalling, and check that signal and broadcast lose no wake-up. deadlineAfter is
 * checked directly on fixed timevals.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/NBAutoLock.h"
#include "core/NBConditionSignal.h"
#include "core/NBThreads.h"
#include "core/ORXThreadUtils.h"
#include "core/TimeSpan.h"
#include "tests/core/threads/ThreadTestSupport.h"

namespace {

// Records how a wait uses the caller's mutex.
class RecordingMutex : public IMutex {
public:
    // Counts every lock, including the relock a wait performs, and then forwards to the wrapped
    // mutex.
    bool lockMutex() override {
        ++m_locks;
        return m_mutex.lockMutex();
    }
    bool unlockMutex() override {
        ++m_unlocks;
        return m_mutex.unlockMutex();
    }
    void SetSpinCount(int) override {}

    NBThreadOnlyMutex m_mutex{true};
    int m_locks = 0;
    int m_unlocks = 0;
};

TEST(ConditionSignalTest, SignalWithoutWaiterIsLostAndTimedWaitTimesOut) {
    NBConditionSignal cond;
    NBThreadOnlyMutex mutex(true);
    cond.signalCondition();
    NBAutoLock lock(mutex);
    // No waiter existed when the signal was sent, so this wait sees nothing and runs out its 30
    // ms.
    EXPECT_EQ(NBConditionSignal::WAIT_TIMEDOUT, cond.waitForCondition(mutex, 30));
    EXPECT_EQ(1, nbGetThreadLockCount()) << "the caller holds its mutex again";
}

TEST(ConditionSignalTest, ZeroAndNegativeWaitsTimeOutAndRetakeTheMutex) {
    NBConditionSignal cond;
    for (int ms : {0, -5}) {
        RecordingMutex mutex;
        mutex.lockMutex();
        EXPECT_EQ(NBConditionSignal::WAIT_TIMEDOUT, cond.waitForCondition(mutex, ms)) << ms;
        // The test's own lock plus the wait's relock make two locks, against the single release
        // inside the wait.
        EXPECT_EQ(2, mutex.m_locks);
        EXPECT_EQ(1, mutex.m_unlocks);
        mutex.unlockMutex();
    }
}

TEST(ConditionSignalTest, TimeSpanWaitUsesItsMilliseconds) {
    NBConditionSignal cond;
    NBThreadOnlyMutex mutex(true);
    NBAutoLock lock(mutex);
    auto const start = std::chrono::steady_clock::now();
    EXPECT_EQ(NBConditionSignal::WAIT_TIMEDOUT, cond.waitForCondition(mutex, orx::util::TimeSpan::millis<double>(40)));
    // The lower bound sits 5 ms under the 40 ms asked for.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(35));
}

// Spans past 32 bits of 100-ns units (214.7 s) and past the int range of
// milliseconds still wait: the waiter is woken by the signal, not timed out.
TEST(ConditionSignalTest, LongTimeSpanWaitsUntilSignalled) {
    // 30 days is 2,592,000,000 ms, above the 2,147,483,647 an int holds; 1e9 s goes far past both
    // limits.
    for (double seconds : {215.0, 429.5, 30.0 * 86400, 1e9}) {
        NBConditionSignal cond;
        NBThreadOnlyMutex mutex(true);
        threadtest::Gate waiting;
        int result = -1;
        std::thread waiter([&] {
            NBAutoLock lock(mutex);
            // The gate opens while the mutex is held, so the main thread's lock below waits until
            // the waiter has released the mutex inside its wait.
            waiting.open();
            result = cond.waitForCondition(mutex, orx::util::TimeSpan::seconds<double>(seconds));
        });
        ASSERT_TRUE(waiting.wait());
        {
            // Holding the mutex means the waiter is inside its wait (or has
            // already returned from it).
            NBAutoLock lock(mutex);
            cond.signalCondition();
        }
        waiter.join();
        EXPECT_EQ(NBConditionSignal::WAIT_SIGNALLED, result) << seconds << " s";
    }
}

TEST(ConditionSignalTest, RecursiveCallerMutexIsReleasedOnlyOnce) {
    NBConditionSignal cond;
    RecordingMutex mutex;
    mutex.lockMutex();
    mutex.lockMutex();
    // Two levels are held, and the wait releases and retakes only one. That gives three locks and
    // one unlock, so the caller still holds the mutex twice afterwards.
    cond.waitForCondition(mutex, 1);
    EXPECT_EQ(1, mutex.m_unlocks);
    EXPECT_EQ(3, mutex.m_locks);
    mutex.unlockMutex();
    mutex.unlockMutex();
}

TEST(ConditionSignalTest, DeadlineCarriesWholeSecondsOutOfTheNanoseconds) {
    // First case: 999999 µs is 999,999,000 ns, and adding 1500 ms gives 1,499,999,000 ns, whose
    // whole second moves out, so the result is 100 + 1 + 1 = 102 s and 499,999,000 ns. A wait of
    // -1 ms adds nothing and leaves the deadline at the given time.
    struct Case {
        long seconds, micros;
        int ms;
        long wantSeconds, wantNanos;
    } const cases[] = {
        {100, 999999, 1500, 102, 499999000},
        {100, 0, 0, 100, 0},
        {100, 500000, 499, 100, 999000000},
        {100, 500000, 500, 101, 0},
        {100, 250000, -1, 100, 250000000},
        {7, 1, 2000, 9, 1000},
    };
    for (Case const& c : cases) {
        timeval now;
        now.tv_sec = c.seconds;
        now.tv_usec = c.micros;
        timespec const deadline = NBConditionSignal::deadlineAfter(now, c.ms);
        EXPECT_EQ(c.wantSeconds, deadline.tv_sec) << c.micros << " + " << c.ms;
        EXPECT_EQ(c.wantNanos, deadline.tv_nsec) << c.micros << " + " << c.ms;
    }
}

// Two threads hand a token back and forth many times; a single lost wake-up
// would leave both waiting.
TEST(ConditionSignalTest, PingPongLosesNoWakeUp) {
    NBConditionSignal cond;
    NBThreadOnlyMutex mutex(true);
    int turn = 0;
    int const rounds = 2000;
    std::atomic<bool> stuck(false);

    auto player = [&](int me) {
        for (int i = 0; i < rounds; ++i) {
            NBAutoLock lock(mutex);
            // The turn is checked again after every wake-up, and a wait that times out means a
            // signal went missing.
            while (turn != me) {
                if (cond.waitForCondition(mutex, threadtest::kPatienceMillis) == NBConditionSignal::WAIT_TIMEDOUT) {
                    stuck = true;
                    return;
                }
            }
            // Passing the turn and signalling under the mutex means the other player either sees
            // the new turn before it waits or is already waiting and gets the signal.
            turn = 1 - me;
            cond.signalCondition();
        }
    };
    std::thread a(player, 0);
    std::thread b(player, 1);
    a.join();
    b.join();
    EXPECT_FALSE(stuck);
}

TEST(ConditionSignalTest, BroadcastWakesEveryWaiter) {
    NBConditionSignal cond;
    NBThreadOnlyMutex mutex(true);
    bool go = false;
    std::atomic<int> waiting(0);
    std::atomic<int> woken(0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&] {
            NBAutoLock lock(mutex);
            // Counted under the mutex before the first wait, so once all three are counted, the
            // main thread's lock succeeds only after each one has released the mutex inside its
            // wait.
            ++waiting;
            while (!go) {
                // A timeout leaves without counting the thread as woken, which makes the final
                // count fall short.
                if (cond.waitForCondition(mutex, threadtest::kPatienceMillis) != NBConditionSignal::WAIT_SIGNALLED) {
                    return;
                }
            }
            ++woken;
        });
    }
    ASSERT_TRUE(threadtest::eventually([&] { return waiting == 3; }));
    {
        NBAutoLock lock(mutex);
        go = true;
        cond.broadcastCondition();
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(3, woken);
}

}  // namespace
