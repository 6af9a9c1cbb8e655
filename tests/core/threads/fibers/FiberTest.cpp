/*
 * Tests ORXFiber, ORXFiberPool and the way NBFiberMutex parks fibers. A fiber running LockingWork
 * queues on a mutex the test holds, and run returns to the caller while the fiber waits. The
 * unlock then resumes the fiber on another thread, on a resume pool's thread or, for a pool
 * without threads, inline on the unlocking thread. ResumePoolInUse installs the static resume pool
 * and permission counter that ORXFiber reads, and it is stopped before the pool is destroyed. Pool
 * tests cover reuse of free fibers, trimming by doGC and the maximum. Death tests cover a fiber
 * deleted while queued and two fibers marked in one thread.
 */
#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "core/NBFiberMutex.h"
#include "core/NBThreadPool.h"
#include "core/TLS.h"
#include "core/NBThreads.h"
#include "core/ORXFiber.h"
#include "core/ORXFiberPool.h"
#include "tests/core/threads/ThreadTestSupport.h"

namespace {

// Work that takes a fiber-aware mutex and notes where it ran.
struct LockingWork {
    // Must be set before the work runs; fiberQueuedOn does this.
    NBFiberMutex* mutex = nullptr;
    // Thread ids before and after taking the mutex; they differ when the fiber was parked and then
    // resumed on another thread.
    std::atomic<unsigned long> before{0};
    std::atomic<unsigned long> after{0};
    std::atomic<bool> finished{false};
    // Counting locks its thread held once the work owned the mutex.
    std::atomic<int> locksHeld{-1};
    // The fiber the work ran in, read from the current-fiber slot.
    ORXFiber* fiber = nullptr;

    static void run(void* data) {
        LockingWork* work = static_cast<LockingWork*>(data);
        work->fiber = _ORXBaseFiber_::getCurrentFiber();
        work->before = nbGetThreadID();
        work->mutex->lockMutex();
        work->after = nbGetThreadID();
        // Read while the work owns the mutex; 0 shows that the resuming thread held no counting
        // lock.
        work->locksHeld = nbGetThreadLockCount();
        work->mutex->unlockMutex();
        work->finished = true;
    }
};

// A fiber resumed by its owner's mutex hand-over may still be on its way
// back when the work has finished; wait until only the test holds it.
bool settled(ORXFiberPtr const& fiber) {
    // Settled means the test's pointer is the only reference left and the fiber reports current
    // thread id 0.
    return threadtest::eventually([&] { return fiber->_get() == 1 && fiber->getCurrentThreadID() == 0; });
}

// Makes a pool the process's fiber resume pool for as long as it lives.
class ResumePoolInUse {
public:
    explicit ResumePoolInUse(NBThreadPool& pool) {
        // The permission counter is raised once before it is published along with the pool.
        m_allowed.increment();
        ORXFiber::s_pFiberResumePool = &pool;
        ORXFiber::s_pCanResumeFibers = &m_allowed;
    }
    ~ResumePoolInUse() { stop(); }
    // Clears both statics; the tests call this before destroying the pool, so the statics no
    // longer point at it then.
    void stop() {
        ORXFiber::s_pFiberResumePool = nullptr;
        ORXFiber::s_pCanResumeFibers = nullptr;
    }

private:
    NBInterlockedCounter m_allowed;
};

// A new fiber whose work waits in the queue of the mutex, which the caller holds.
ORXFiberPtr fiberQueuedOn(NBFiberMutex& mutex, LockingWork& work) {
    work.mutex = &mutex;
    ORXFiberPtr fiber(new ORXFiber());
    // The caller holds the mutex, so run returns once the fiber has parked in the mutex queue.
    fiber->run(&LockingWork::run, &work);
    return fiber;
}

TEST(FiberTest, UnstartedFiberRunsItsWorkOnceInsideTheFiber) {
    // No fiber pool may be installed, and the default-constructed pointer must then hold an
    // unstarted fiber.
    ASSERT_EQ(nullptr, ORXFiber::s_pFiberPool);
    ORXFiberPtr fiber;
    ASSERT_TRUE(fiber);
    EXPECT_FALSE(fiber->isStarted());
    EXPECT_EQ(IWorker::WORKER_FIBER, fiber->getWorkerType());

    // A static, not a capture, keeps the lambda captureless, so it converts to a plain function
    // pointer like LockingWork::run.
    static ORXFiber* seen;
    seen = nullptr;
    fiber->run([](void*) { seen = _ORXBaseFiber_::getCurrentFiber(); }, nullptr);
    EXPECT_EQ(fiber.Ptr(), seen);
    EXPECT_TRUE(fiber->isDone());
    EXPECT_EQ(nullptr, _ORXBaseFiber_::getCurrentFiber()) << "slot 5 is cleared once the fiber parks";
    EXPECT_EQ(nbGetThreadID(), fiber->getLastThreadID());
    // Only the test's pointer still refers to the fiber.
    EXPECT_EQ(1, fiber->_get());
    EXPECT_EQ(ORXFiber::s_uStackSize, fiber->getStackSize());
}

TEST(FiberTest, CheckStackKeepsTheSameLengthAndReplacesAnother) {
    ORXFiberPtr fiber(new ORXFiber());
    // The stack is 65536 bytes, so index 65535 is its last byte.
    fiber->checkStack(65536);
    char* const first = fiber->getStack();
    ASSERT_NE(nullptr, first);
    first[65535] = 1;
    fiber->checkStack(65536);
    EXPECT_EQ(first, fiber->getStack());
    EXPECT_EQ(1, fiber->getStack()[65535]);
    // A different length replaces the stack; its last byte reads 0, unlike the 1 written into the
    // old one.
    fiber->checkStack(131072);
    EXPECT_EQ(131072u, fiber->getStackSize());
    ASSERT_NE(nullptr, fiber->getStack());
    EXPECT_EQ(0, fiber->getStack()[131071]);
}

TEST(FiberTest, ParkedFiberGivesItsThreadBackAndGoesOnElsewhere) {
    NBFiberMutex mutex;
    mutex.lockMutex();
    LockingWork work;
    work.mutex = &mutex;
    ORXFiberPtr fiber(new ORXFiber());
    fiber->run(&LockingWork::run, &work);

    // Back here while the fiber waits in the mutex queue.
    EXPECT_FALSE(work.finished);
    // Parked: one queue entry, the mutex as the wait object and one suspension.
    EXPECT_EQ(1, mutex.getQueueLength());
    EXPECT_EQ(IWorker::STATE_MUTEX_QUEUED, fiber->getState());
    EXPECT_EQ(&mutex, fiber->getWaitObject());
    EXPECT_EQ(1, fiber->getSuspendCount());

    mutex.unlockMutex();
    ASSERT_TRUE(threadtest::eventually([&] { return work.finished.load(); }));
    // With no resume pool installed, the fiber went on on a thread other than the one that started
    // it.
    EXPECT_NE(work.before.load(), work.after.load()) << "resumed on a thread of its own";
    EXPECT_EQ(nullptr, mutex.getOwner());
    EXPECT_EQ(nullptr, fiber->getWaitObject());
    ASSERT_TRUE(settled(fiber));
    EXPECT_TRUE(fiber->isDone());
    EXPECT_EQ(1, fiber->getResumeCount());
}

TEST(FiberTest, FiberResumingItselfDoesNotPark) {
    static std::atomic<bool> returned;
    returned = false;
    ORXFiberPtr fiber(new ORXFiber());
    fiber->run(
        [](void*) {
            ORXFiber* self = _ORXBaseFiber_::getCurrentFiber();
            // Resuming before suspending makes the suspend return at once, so the work finishes
            // inside run.
            self->resume();
            self->suspend();
            returned = true;
        },
        nullptr);
    EXPECT_TRUE(returned);
    EXPECT_TRUE(fiber->isDone());
}

TEST(FiberTest, ResumePoolWakesAParkedFiberOnAPoolThread) {
    // One pool thread, so the resumed work must report that thread's id.
    NBThreadPool resumePool(1, 1, 0, 0, false, false);
    ResumePoolInUse resume(resumePool);

    NBFiberMutex mutex;
    mutex.lockMutex();
    LockingWork work;
    ORXFiberPtr fiber = fiberQueuedOn(mutex, work);
    mutex.unlockMutex();
    ASSERT_TRUE(threadtest::eventually([&] { return work.finished.load(); }));
    ASSERT_TRUE(settled(fiber));

    std::set<NBThreadPtr> poolThreads;
    nbGetAllThreads(poolThreads, resumePool.getThreadGroup());
    ASSERT_EQ(1u, poolThreads.size());
    EXPECT_EQ((*poolThreads.begin())->getThreadID(), work.after.load());

    resume.stop();
    // The set's thread references are dropped before the pool is destroyed.
    poolThreads.clear();
    EXPECT_TRUE(resumePool.destroy(false, threadtest::kPatienceMillis));
}

// A resume pool without threads runs the resume inside the unlock, on the
// unlocking thread: the fiber must get there with no lock of the mutex held.
TEST(FiberTest, InlineResumeRunsTheNextOwnerOutsideTheMutexsLock) {
    NBThreadPool inlinePool(0, 0, 0, 0, false, false);
    ResumePoolInUse resume(inlinePool);

    NBFiberMutex mutex;
    mutex.lockMutex();
    LockingWork work;
    ORXFiberPtr fiber = fiberQueuedOn(mutex, work);
    EXPECT_EQ(1, mutex.getQueueLength());
    mutex.unlockMutex();
    EXPECT_TRUE(work.finished.load()) << "the fiber ran inside the unlock";
    EXPECT_EQ(nbGetThreadID(), work.after.load());
    EXPECT_EQ(0, work.locksHeld.load());
    EXPECT_EQ(0, nbGetThreadLockCount());
    EXPECT_EQ(nullptr, mutex.getOwner());
    EXPECT_TRUE(settled(fiber));

    resume.stop();
    inlinePool.destroy(false, 0);
}

// A resume queued on a pool that shuts down before running it must still
// wake the fiber.
TEST(FiberTest, ResumeDroppedByAShutDownPoolStillWakesTheFiber) {
    class Blocker : public NBThreadPoolHandler {
    public:
        Blocker(threadtest::Gate& started, threadtest::Gate& gate) : m_started(started), m_gate(gate) {}
        // Occupies the single pool thread until the gate opens.
        void run() override {
            m_started.open();
            m_gate.wait();
        }

    private:
        threadtest::Gate& m_started;
        threadtest::Gate& m_gate;
    };
    NBThreadPool resumePool(1, 1, 0, 0, false, false);
    ResumePoolInUse resume(resumePool);

    threadtest::Gate started, gate;
    ASSERT_TRUE(resumePool.addWork(new Blocker(started, gate)));
    // Waiting for the blocker to start makes sure the pool's only thread is busy before the unlock
    // below.
    ASSERT_TRUE(started.wait());
    NBFiberMutex mutex;
    mutex.lockMutex();
    LockingWork work;
    ORXFiberPtr fiber = fiberQueuedOn(mutex, work);
    mutex.unlockMutex();
    EXPECT_EQ(1, resumePool.getQueueSize()) << "the resume waits behind the busy thread";
    // Destroying with no wait fails while the blocker runs, and the queued resume is dropped, yet
    // the fiber must still finish.
    EXPECT_FALSE(resumePool.destroy(false, 0));
    resume.stop();

    ASSERT_TRUE(threadtest::eventually([&] { return work.finished.load(); }));
    EXPECT_TRUE(settled(fiber));
    // Releasing the blocker lets the last pool thread end.
    gate.open();
    EXPECT_TRUE(threadtest::eventually([&] { return resumePool.getCurrentThreadPoolSize() == 0; }));
}

// Adapts LockingWork::run to the int-returning entry point that nbCreateThread takes.
int lockInThread(void* data) {
    LockingWork::run(data);
    return 0;
}

TEST(FiberTest, StartedThreadWaitingInAFiberEndsWhileItsWorkGoesOn) {
    NBFiberMutex mutex;
    mutex.lockMutex();
    LockingWork work;
    work.mutex = &mutex;
    // The started thread runs lockInThread inside a fiber, so queueing on the held mutex parks the
    // fiber, not the thread.
    ASSERT_NE(0ul, nbCreateThread(0, &lockInThread, &work, NBThreadData::FLAG_RUN_IN_FIBER));
    ASSERT_TRUE(threadtest::eventually([&] { return mutex.getQueueLength() == 1; }));
    EXPECT_TRUE(threadtest::eventually([&] {
        std::set<NBThreadPtr> starter;
        nbGetAllThreads(starter, &work);
        return starter.empty();
    })) << "the starting thread has left while its function waits in the fiber";
    mutex.unlockMutex();
    ASSERT_TRUE(threadtest::eventually([&] { return work.finished.load(); }));
    // Once the work is done, no fiber remains alive.
    EXPECT_TRUE(threadtest::eventually([] { return ORXFiber::getLivingCount() == 0; }));
}

TEST(FiberPoolTest, StopReturnsFalseOnceThenTrue) {
    ORXFiberPool pool(4);
    // The first stop reports false and a repeated stop true; a stopped pool hands out no fiber.
    EXPECT_FALSE(pool.stop());
    EXPECT_TRUE(pool.stop());
    EXPECT_TRUE(pool.isStopped());
    EXPECT_FALSE(pool.acquire());
}

TEST(FiberPoolTest, PoolFibersAreReusedAfterTheirWork) {
    {
        ORXFiberPool pool(8);
        static std::atomic<int> runs;
        runs = 0;
        ORXFiber* first = nullptr;
        for (int i = 0; i < 3; ++i) {
            ORXFiberPtr fiber = pool.acquire();
            ASSERT_TRUE(fiber);
            // Pool fibers are handed out already started.
            EXPECT_TRUE(fiber->isStarted());
            if (first == nullptr) {
                first = fiber.Ptr();
            }
            EXPECT_EQ(first, fiber.Ptr()) << "the free fiber is handed out again";
            EXPECT_EQ(1, pool.getActiveCount());
            fiber->run([](void*) { ++runs; }, nullptr);
            EXPECT_EQ(0, pool.getActiveCount());
            EXPECT_EQ(1, pool.getFreeCount());
            // Each finished run puts the fiber back on the free list and raises its reuse count,
            // which goes 1, 2, 3 over the loop.
            EXPECT_EQ(static_cast<unsigned>(i + 1), fiber->getReuseCount());
        }
        EXPECT_EQ(3, runs);
    }
    // The pool is destroyed at the end of the block, and this frees every fiber it held.
    EXPECT_EQ(0, ORXFiber::getLivingCount());
}

TEST(FiberPoolTest, GarbageCollectionKeepsFourFreePerActive) {
    struct Case {
        int acquired, released, wantFree;
    } const cases[] = {{14, 12, 8}, {12, 10, 10}, {13, 13, 0}};
    for (Case const& c : cases) {
        ORXFiberPool pool(100);
        std::vector<ORXFiberPtr> fibers;
        for (int i = 0; i < c.acquired; ++i) {
            fibers.push_back(pool.acquire());
            ASSERT_TRUE(fibers.back());
        }
        for (int i = 0; i < c.released; ++i) {
            // Released from the back, so the earliest fibers stay active.
            pool.release(fibers.back().Ptr());
            fibers.pop_back();
        }
        pool.doGC();
        EXPECT_EQ(c.wantFree, pool.getFreeCount()) << c.acquired << "/" << c.released;
        // The remaining active fibers go back so the pool can free them.
        for (ORXFiberPtr const& fiber : fibers) {
            pool.release(fiber.Ptr());
        }
        fibers.clear();
    }
    EXPECT_EQ(0, ORXFiber::getLivingCount());
}

TEST(FiberPoolTest, MaximumLimitsLivingFibers) {
    ORXFiberPool pool(2);
    ORXFiberPtr a = pool.acquire();
    ORXFiberPtr b = pool.acquire();
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    // Two living fibers reach the maximum of 2, so a third acquire comes back empty.
    EXPECT_FALSE(pool.acquire());
    pool.release(a.Ptr());
    pool.release(b.Ptr());
}

// Jobs of a fiberized pool contend for one fiber-aware mutex: waiting jobs
// park their fibers and give the pool threads back.
TEST(FiberPoolTest, FiberizedJobsShareAFiberMutex) {
    ORXFiberPool fibers(64);
    // Installed as the process's fiber pool for the jobs below.
    ORXFiber::s_pFiberPool = &fibers;
    // Statics, because the local class Job cannot capture the test's locals.
    static NBFiberMutex mutex;
    static int counter;
    static std::atomic<int> done;
    counter = 0;
    done = 0;
    // Every handover of the mutex parks a fiber and resumes one, which takes
    // a while on a busy machine: few rounds, each yielding inside the lock,
    // still keep the four threads contending.
    int const kJobs = 16;
    int const kRounds = 5;
    class Job : public NBThreadPoolHandler {
    public:
        void run() override {
            for (int i = 0; i < kRounds; ++i) {
                mutex.lockMutex();
                int const seen = counter;
                sched_yield();
                counter = seen + 1;
                mutex.unlockMutex();
            }
            ++done;
        }
    };
    {
        NBThreadPool pool(4, 4, 0, 0, false, true);
        for (int i = 0; i < kJobs; ++i) {
            ASSERT_TRUE(pool.addWork(new Job()));
        }
        EXPECT_TRUE(threadtest::eventually([] { return done == kJobs; }));
        EXPECT_TRUE(pool.destroy(true, threadtest::kPatienceMillis));
    }
    // Every job ran kRounds increments: 16 × 5 = 80.
    EXPECT_EQ(kJobs * kRounds, counter);
    // The active count is awaited rather than read once, since a finished job's fiber may still be
    // on its way back to the pool.
    EXPECT_TRUE(threadtest::eventually([&] { return fibers.getActiveCount() == 0; }));
    // Uninstalled before the local fiber pool goes out of scope.
    ORXFiber::s_pFiberPool = nullptr;
}

TEST(FiberDeathTest, FiberDestroyedWhileQueuedStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Deleting a fiber whose wait object is still set ends the process with a message naming
    // m_pWaitObj.
    EXPECT_DEATH(
        {
            NBFiberMutex mutex;
            ORXFiber* fiber = new ORXFiber();
            fiber->setWaitObject(&mutex);
            delete fiber;
        },
        "m_pWaitObj");
}

TEST(FiberDeathTest, SecondFiberInSlot5StopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Marking a second fiber as current in the same thread ends the process with a message naming
    // getCurrentFiber.
    EXPECT_DEATH(
        {
            ORXFiberPtr first(new ORXFiber());
            ORXFiberPtr second(new ORXFiber());
            first->markTLS();
            second->markTLS();
        },
        "getCurrentFiber");
}

}  // namespace
