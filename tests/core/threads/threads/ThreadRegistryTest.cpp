/*
 * Tests the NBThreads registry. nbCreateThread starts a thread that runs a function on an argument
 * and registers it in a group keyed by that argument. The thread must leave the group and the
 * thread count whether the function returns, throws or calls nbEndThread. Probe is the state
 * shared by a test and its threads, and its gates let the test wait for a start or hold a thread
 * running. Further cases cover the fiber flag, registering by hand, counting locks and the
 * identity of NBThread copies.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/NBException.h"
#include "core/TLS.h"
#include "core/NBThreads.h"
#include "core/ORXFiber.h"
#include "tests/core/threads/ThreadTestSupport.h"

namespace {

// With nullptr as the group, nbGetAllThreads lists every registered thread, as used further down.
bool groupIsEmpty(void* group) {
    std::set<NBThreadPtr> threads;
    nbGetAllThreads(threads, group);
    return threads.empty();
}

// The state a started thread reports back to the test.
struct Probe {
    threadtest::Gate started;
    threadtest::Gate release;
    std::atomic<bool> sawSlot7{false};
    std::atomic<bool> sawFiber{false};
    std::atomic<int> runs{0};
};

// The value 7 it returns is never checked; only the slot-7 check and the start are reported.
int returnAtOnce(void* data) {
    Probe* probe = static_cast<Probe*>(data);
    ++probe->runs;
    probe->sawSlot7 = nbGetThreadSpecific(7) != nullptr;
    probe->started.open();
    return 7;
}

int waitForRelease(void* data) {
    Probe* probe = static_cast<Probe*>(data);
    ++probe->runs;
    probe->started.open();
    probe->release.wait();
    return 0;
}

int throwException(void* data) {
    static_cast<Probe*>(data)->started.open();
    throw NBException();
}

int endThreadItself(void* data) {
    static_cast<Probe*>(data)->started.open();
    // Ends the thread from inside the function instead of returning; the thread must still leave
    // the registry.
    nbEndThread(3);
}

int reportFiber(void* data) {
    Probe* probe = static_cast<Probe*>(data);
    probe->sawFiber = _ORXBaseFiber_::getCurrentFiber() != nullptr;
    probe->started.open();
    return 0;
}

TEST(ThreadRegistryTest, ThreadThatReturnsAtOnceLeavesNoTrace) {
    int const before = nbGetThreadCount();
    Probe probe;
    // A zero thread ID counts as a failed start.
    ASSERT_NE(0ul, nbCreateThread(0, &returnAtOnce, &probe, 0));
    ASSERT_TRUE(probe.started.wait());
    EXPECT_TRUE(probe.sawSlot7);
    // Polled because the thread unregisters after its function has opened the gate and returned.
    EXPECT_TRUE(threadtest::eventually([&] { return nbGetThreadCount() == before && groupIsEmpty(&probe); }));
}

TEST(ThreadRegistryTest, ThreadsWithTheSameArgumentShareAGroup) {
    Probe probe;
    int const before = nbGetThreadCount();
    // Both threads get &probe as their argument, so they land in the same group.
    unsigned long const first = nbCreateThread(0, &waitForRelease, &probe, 0);
    unsigned long const second = nbCreateThread(0, &waitForRelease, &probe, 0);
    ASSERT_NE(0ul, first);
    ASSERT_NE(0ul, second);
    ASSERT_TRUE(threadtest::eventually([&] { return probe.runs == 2; }));

    std::set<NBThreadPtr> group;
    // Polled because the runs counter can reach 2 before the registry shows both threads.
    ASSERT_TRUE(threadtest::eventually([&] {
        group.clear();
        nbGetAllThreads(group, &probe);
        return group.size() == 2;
    }));
    std::set<unsigned long> ids;
    for (NBThreadPtr const& thread : group) {
        ids.insert(thread->getThreadID());
        EXPECT_EQ(nbGetPID(), thread->getProcessID());
    }
    EXPECT_EQ((std::set<unsigned long>{first, second}), ids);
    EXPECT_EQ(before + 2, nbGetThreadCount());

    std::set<NBThreadPtr> all;
    nbGetAllThreads(all, nullptr);
    EXPECT_GE(all.size(), 2u);

    // Sets the last CPU of one thread by its ID. The entries already in group show the change, so
    // the set holds the registered objects themselves: second reads 5 and first stays 0.
    nbUpdateThreadCPU(second, 5);
    for (NBThreadPtr const& thread : group) {
        EXPECT_EQ(thread->getThreadID() == second ? 5 : 0, thread->getLastCPU());
    }

    probe.release.open();
    EXPECT_TRUE(threadtest::eventually([&] { return groupIsEmpty(&probe) && nbGetThreadCount() == before; }));
    // The last references go here, on another thread than the ones they stood for.
    group.clear();
    all.clear();
}

TEST(ThreadRegistryTest, ExceptionOrOwnEndStillLeavesInOrder) {
    // Four cases: an exception or nbEndThread, each with and without a fiber.
    for (unsigned flags : {0u, unsigned(NBThreadData::FLAG_RUN_IN_FIBER)}) {
        for (NBThreadFunc fn : {&throwException, &endThreadItself}) {
            int const before = nbGetThreadCount();
            Probe probe;
            ASSERT_NE(0ul, nbCreateThread(0, fn, &probe, flags));
            ASSERT_TRUE(probe.started.wait());
            EXPECT_TRUE(threadtest::eventually([&] { return nbGetThreadCount() == before && groupIsEmpty(&probe); }))
                << "flags " << flags << (fn == &endThreadItself ? ", own end" : ", exception");
        }
    }
    // Every fiber made for the fiber cases must be gone once their threads end.
    EXPECT_TRUE(threadtest::eventually([] { return ORXFiber::getLivingCount() == 0; }));
}

TEST(ThreadRegistryTest, FiberFlagRunsTheFunctionInAFiber) {
    ASSERT_EQ(nullptr, ORXFiber::s_pFiberPool);
    for (unsigned flags : {0u, 1u}) {
        Probe probe;
        ASSERT_NE(0ul, nbCreateThread(0, &reportFiber, &probe, flags));
        ASSERT_TRUE(probe.started.wait());
        EXPECT_EQ(flags == 1u, probe.sawFiber);
        EXPECT_TRUE(threadtest::eventually([&] { return groupIsEmpty(&probe); }));
    }
    EXPECT_TRUE(threadtest::eventually([] { return ORXFiber::getLivingCount() == 0; }));
}

TEST(ThreadRegistryTest, UnregisteringAnUnknownThreadChangesNothing) {
    // Built on this thread but never registered, so unregistering it must leave the full list
    // unchanged.
    NBThreadPtr stranger(new NBThread());
    std::set<NBThreadPtr> before;
    nbGetAllThreads(before, nullptr);
    nbUnregisterThread(stranger);
    std::set<NBThreadPtr> after;
    nbGetAllThreads(after, nullptr);
    EXPECT_EQ(before.size(), after.size());

    int group = 0;
    // Any address can key a group; here it is the address of a local int.
    nbRegisterThread(stranger, &group);
    EXPECT_FALSE(groupIsEmpty(&group));
    nbUnregisterThread(stranger);
    EXPECT_TRUE(groupIsEmpty(&group));
}

TEST(ThreadRegistryTest, LockCountFollowsCountingLocks) {
    std::thread([] {
        EXPECT_EQ(0, nbGetThreadLockCount());
        // Only a mutex built with true adds to the lock count. Two locks of counted plus one of
        // uncounted give 2, and the count falls back to 0 after the unlocks.
        NBThreadOnlyMutex counted(true);
        NBThreadOnlyMutex uncounted(false);
        counted.lockMutex();
        uncounted.lockMutex();
        counted.lockMutex();
        EXPECT_EQ(2, nbGetThreadLockCount());
        counted.unlockMutex();
        counted.unlockMutex();
        uncounted.unlockMutex();
        EXPECT_EQ(0, nbGetThreadLockCount());
    }).join();
}

TEST(NBThreadTest, CopiesCarryIdentityAndCompareById) {
    NBThreadPtr here(new NBThread());
    EXPECT_EQ(nbGetThreadID(), here->getThreadID());
    EXPECT_EQ(IWorker::WORKER_THREAD, here->getWorkerType());
    here->setLastCPU(3);
    NBThreadPtr copy(new NBThread(*here));
    // A copy carries the thread ID and the last CPU, and it compares equal by ID.
    EXPECT_TRUE(*copy == *here);
    EXPECT_EQ(3, copy->getLastCPU());

    NBThreadPtr there;
    std::thread([&there] { there = NBThreadPtr(new NBThread()); }).join();
    EXPECT_TRUE(*there != *here);
    // Threads with different IDs are strictly ordered, so exactly one of < and > holds.
    EXPECT_TRUE((*there < *here) != (*there > *here));
}

}  // namespace
