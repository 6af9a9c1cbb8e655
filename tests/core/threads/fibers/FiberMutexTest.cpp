/*
 * Tests NBFiberMutex from plain threads. An owner that locks again counts re-entries. A thread
 * without a worker gets an ORXThreadMutexDelegate in thread-specific slot 7 on its first lock.
 * Waiters become owner in the order they queued. A waiter whose wake-up is refused keeps its place
 * until a later unlock resumes it. A contended counter checks mutual exclusion across hand-overs.
 */
#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/NBFiberMutex.h"
#include "core/TLS.h"
#include "core/NBThreads.h"
#include "core/ORXFiber.h"
#include "core/ORXThreadMutexDelegate.h"
#include "tests/core/threads/ThreadTestSupport.h"

namespace {

TEST(FiberMutexTest, RelockingCountsReentryAndTwoUnlocksFreeIt) {
    NBFiberMutex mutex;
    EXPECT_TRUE(mutex.lockMutex());
    IWorker* const me = mutex.getOwner();
    ASSERT_NE(nullptr, me);
    // Locking again as owner does not queue; it only raises the re-entry count from 0 to 1.
    EXPECT_TRUE(mutex.lockMutex());
    EXPECT_EQ(1u, mutex.getReentryCount());
    EXPECT_TRUE(mutex.unlockMutex());
    EXPECT_EQ(0u, mutex.getReentryCount());
    EXPECT_EQ(me, mutex.getOwner()) << "the first unlock only counts down";
    EXPECT_TRUE(mutex.unlockMutex());
    EXPECT_EQ(nullptr, mutex.getOwner());
    // Once the mutex is free, the owner is cleared but the last owner is kept.
    EXPECT_EQ(me, mutex.getLastOwner());
}

TEST(FiberMutexTest, PlainThreadGetsADelegateOnItsFirstLock) {
    NBFiberMutex mutex;
    std::thread([&mutex] {
        EXPECT_EQ(nullptr, nbGetThreadSpecific(7));
        mutex.lockMutex();
        void* const slot = nbGetThreadSpecific(7);
        ASSERT_NE(nullptr, slot);
        // The slot holds the delegate pointer, and the owner is that same object seen as an
        // IWorker.
        EXPECT_EQ(static_cast<IWorker*>(static_cast<ORXThreadMutexDelegate*>(slot)), mutex.getOwner());
        EXPECT_EQ(IWorker::WORKER_DELEGATE, mutex.getOwner()->getWorkerType());
        mutex.unlockMutex();
    }).join();
}

TEST(FiberMutexTest, WaitingThreadsBecomeOwnerInQueueOrder) {
    NBFiberMutex mutex;
    mutex.lockMutex();
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&mutex, &order, i] {
            mutex.lockMutex();
            order.push_back(i);
            mutex.unlockMutex();
        });
        // Each thread starts only after the previous one is queued, so the queue order is 0, 1, 2;
        // order needs no lock of its own because only the mutex owner appends to it.
        ASSERT_TRUE(threadtest::eventually([&] { return mutex.getQueueLength() == i + 1; }));
    }
    mutex.unlockMutex();
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ((std::vector<int>{0, 1, 2}), order);
    EXPECT_EQ(nullptr, mutex.getOwner());
    EXPECT_EQ(0, mutex.getQueueLength());
}

// A thread's worker whose first wake-ups cannot be had, as a fiber for which
// no thread can be started.
class RefusingDelegate : public ORXThreadMutexDelegate {
public:
    explicit RefusingDelegate(int refusals) : m_refusals(refusals) {}
    bool restore() override {
        // fetch_sub returns the value before the decrement: with one refusal, the first call sees
        // 1 and refuses, and the second sees 0 and restores.
        if (m_refusals.fetch_sub(1) > 0) {
            return false;
        }
        return ORXThreadMutexDelegate::restore();
    }

private:
    std::atomic<int> m_refusals;
};

TEST(FiberMutexTest, WorkerThatCannotBeResumedStaysFirstInLine) {
    NBFiberMutex mutex;
    mutex.lockMutex();
    std::atomic<bool> owned{false};
    std::thread waiter([&] {
        RefusingDelegate* const worker = new RefusingDelegate(1);
        worker->_use();
        // Installed in slot 7 before the first lock, so the mutex takes this delegate as the
        // thread's worker.
        nbSetThreadSpecific(7, static_cast<ORXThreadMutexDelegate*>(worker), &ORXThreadMutexDelegate::__destroyContext);
        mutex.lockMutex();
        owned = true;
        mutex.unlockMutex();
    });
    ASSERT_TRUE(threadtest::eventually([&] { return mutex.getQueueLength() == 1; }));
    // This hand-over is refused, so the mutex ends up with no owner while the waiter is still
    // queued.
    mutex.unlockMutex();
    EXPECT_EQ(1, mutex.getQueueLength()) << "the worker that could not be resumed is still queued";
    EXPECT_EQ(nullptr, mutex.getOwner());
    EXPECT_FALSE(owned.load());
    // The next unlock hands the mutex over.
    mutex.lockMutex();
    mutex.unlockMutex();
    if (!threadtest::eventually([&] { return owned.load(); })) {
        // A parked thread would never join, so it is detached and the test reports failure instead
        // of hanging.
        waiter.detach();
        FAIL() << "the worker was dropped from the queue and is parked for good";
    }
    waiter.join();
    EXPECT_EQ(0, mutex.getQueueLength());
    EXPECT_EQ(nullptr, mutex.getOwner());
}

TEST(FiberMutexTest, ContendedCounterStaysExact) {
    // Each round yields inside the lock, and each handover parks a thread:
    // slow on a busy machine, so few rounds, and a watchdog for a lost wake-up.
    int const kThreads = 4;
    int const kRounds = 50;
    NBFiberMutex mutex;
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                mutex.lockMutex();
                int const seen = counter;
                // Yielding between the read and the write widens the window in which a second
                // owner would lose an increment.
                sched_yield();
                counter = seen + 1;
                mutex.unlockMutex();
            }
        });
    }
    testsupport::Watchdog watchdog("the contending threads");
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(kThreads * kRounds, counter);
}

}  // namespace
