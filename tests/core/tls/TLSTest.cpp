/*
 * Tests for per-thread slots, the interlocked counter, the atomic helpers, the per-thread lock
 * count of NBThreadOnlyMutex and how NBAutoLock hands mutexes over. Most tests run their body on a
 * fresh thread through onNewThread, so slots start empty and end-of-thread cleanup has finished
 * before the test checks it. Release callbacks append to the shared Releases vector, so each test
 * clears it first. lockCount reads the count that counted mutexes keep in LOCK_COUNT_SLOT; that
 * count is one per thread and covers every mutex that thread holds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/NBAutoLock.h"
#include "core/NBInterlockedCounter.h"
#include "core/TLS.h"
#include "core/Noncopyable.h"
#include "core/ORXAtomic.h"
#include "core/ORXThreadUtils.h"
#include "tests/support/CapturedStdout.h"

namespace {

using testsupport::stdoutOf;

// The join returns only after the thread has ended, so any slot releases done at thread end are
// already recorded when the caller checks them.
template <class F>
void onNewThread(F&& body) {
    std::thread thread(std::forward<F>(body));
    thread.join();
}

// Records every release: which value, how often.
struct Releases {
    // A function-local static keeps one vector, in call order, across all tests and threads; tests
    // clear it before use.
    static std::vector<void*>& seen() {
        static std::vector<void*> values;
        return values;
    }
    static void record(void* value) { seen().push_back(value); }
};

// A null slot means no count was ever stored on this thread, which is read as 0.
int lockCount() {
    int const* count = static_cast<int const*>(nbGetThreadSpecific(NBThreadOnlyMutex::LOCK_COUNT_SLOT));
    return count != nullptr ? *count : 0;
}

// The static_asserts check at compile time that deriving from Noncopyable removes both copy
// construction and copy assignment.
struct Unique : orx::util::hidden::Noncopyable {};
static_assert(!std::is_copy_constructible<Unique>::value, "Noncopyable forbids copies");
static_assert(!std::is_copy_assignable<Unique>::value, "Noncopyable forbids assignment");

// A default atomic<int> is expected to start at 0. fetch_add and fetch_sub return the value from
// before the change: 3 plus 2 returns 3 and leaves 5, then minus 1 returns 5 and leaves 4, which
// load_acquire reads.
TEST(Atomics, CounterOperations) {
    orx::util::atomic<int> value;
    EXPECT_EQ(1, ++value);
    EXPECT_EQ(0, --value);
    EXPECT_EQ(5, value += 5);
    EXPECT_EQ(5, static_cast<int>(value));
    int volatile raw = 3;
    EXPECT_EQ(3, orx::util::fetch_add(&raw, 2));
    EXPECT_EQ(5, orx::util::fetch_sub(&raw, 1));
    EXPECT_EQ(4, orx::util::load_acquire(&raw));
}

// Eight threads race on first() over twenty rounds to get many interleavings; each round exactly
// one caller must win.
TEST(InterlockedCounter, FirstElectsExactlyOneCaller) {
    for (int round = 0; round < 20; ++round) {
        NBInterlockedCounter counter;
        std::atomic<int> winners{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                if (counter.first()) {
                    ++winners;
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(1, winners.load());
        EXPECT_FALSE(counter.first());
        // A loser that read 0 before the winner's increment still increments.
        EXPECT_GE(counter.get(), 1);
    }
}

// increment and decrement return the new value, so 1, 2, 1; first() fails on a counter that is not
// at 0.
TEST(InterlockedCounter, IncrementDecrement) {
    NBInterlockedCounter counter;
    EXPECT_EQ(1, counter.increment());
    EXPECT_EQ(2, counter.increment());
    EXPECT_EQ(1, counter.decrement());
    EXPECT_EQ(1, counter.getRaw());
    EXPECT_FALSE(counter.first()) << "only a counter at 0 can elect";
}

// Valid indices are expected to reach 9 but not 10 or -1; out-of-range sets return false and
// out-of-range gets return null.
TEST(ThreadSlots, RangeAndFreshThreads) {
    onNewThread([] {
        EXPECT_EQ(nullptr, nbGetThreadSpecific(0));
        int value = 0;
        EXPECT_FALSE(nbSetThreadSpecific(10, &value, nullptr));
        EXPECT_FALSE(nbSetThreadSpecific(-1, &value, nullptr));
        EXPECT_EQ(nullptr, nbGetThreadSpecific(10));
        EXPECT_EQ(nullptr, nbGetThreadSpecific(-1));
        EXPECT_TRUE(nbSetThreadSpecific(9, &value, nullptr));
        EXPECT_EQ(&value, nbGetThreadSpecific(9));
        nbTermThreadSpecific();
    });
}

// The callback fires on every overwrite, even with the same pointer. Termination releases what is
// left and empties the slots, and a value stored without a callback reports nothing.
TEST(ThreadSlots, OverwriteReleasesThePreviousValueOnce) {
    onNewThread([] {
        Releases::seen().clear();
        int first = 1, second = 2;
        ASSERT_TRUE(nbSetThreadSpecific(3, &first, &Releases::record));
        ASSERT_TRUE(nbSetThreadSpecific(3, &second, &Releases::record));
        ASSERT_EQ(1u, Releases::seen().size());
        EXPECT_EQ(&first, Releases::seen()[0]);
        ASSERT_TRUE(nbSetThreadSpecific(3, &second, &Releases::record));
        EXPECT_EQ(2u, Releases::seen().size()) << "also for the same pointer";
        nbTermThreadSpecific();
        ASSERT_EQ(3u, Releases::seen().size());
        EXPECT_EQ(&second, Releases::seen()[2]);
        EXPECT_EQ(nullptr, nbGetThreadSpecific(3)) << "a later call starts afresh";
        EXPECT_TRUE(nbSetThreadSpecific(3, &first, nullptr));
        nbTermThreadSpecific();
        EXPECT_EQ(3u, Releases::seen().size());
    });
}

TEST(ThreadSlots, PlainThreadEndReleasesItsSlots) {
    Releases::seen().clear();
    // Static, so the pointer stays valid after the thread that stored it has ended.
    static int value = 7;
    onNewThread([] { ASSERT_TRUE(nbSetThreadSpecific(4, &value, &Releases::record)); });
    ASSERT_EQ(1u, Releases::seen().size()) << "released when the thread ended";
    EXPECT_EQ(&value, Releases::seen()[0]);
}

// As a release callback it stores a new value while release is under way. It records nothing
// itself, so only the refilled value's release shows up in Releases.
void refillSlotTwo(void*) {
    static int refill = 0;
    nbSetThreadSpecific(2, &refill, &Releases::record);
}

// Releasing slot 6 refills slot 2; the single recorded release is that refill, and slot 2 ends
// empty, both after nbTermThreadSpecific and at a plain thread end.
TEST(ThreadSlots, ValuesSetByReleaseCallbacksAreReleasedToo) {
    Releases::seen().clear();
    onNewThread([] {
        static int value = 0;
        nbSetThreadSpecific(6, &value, &refillSlotTwo);
        nbTermThreadSpecific();
        EXPECT_EQ(1u, Releases::seen().size());
        EXPECT_EQ(nullptr, nbGetThreadSpecific(2));
    });
    Releases::seen().clear();
    onNewThread([] {
        static int value = 0;
        nbSetThreadSpecific(6, &value, &refillSlotTwo);
    });
    EXPECT_EQ(1u, Releases::seen().size()) << "at thread end as well";
}

// Each lock of a counted mutex adds one to this thread's count and each unlock takes one away.
TEST(LockCount, BalancedRecursiveLocking) {
    onNewThread([] {
        NBThreadOnlyMutex mutex;
        EXPECT_TRUE(mutex.lockMutex());
        EXPECT_TRUE(mutex.lockMutex());
        EXPECT_EQ(2, lockCount());
        EXPECT_TRUE(mutex.unlockMutex());
        EXPECT_TRUE(mutex.unlockMutex());
        EXPECT_EQ(0, lockCount());
        nbTermThreadSpecific();
    });
}

// An unlock at count 0 returns false and prints a report from ORXThreadUtils, but leaves the count
// at 0, not -1, so a later lock and unlock still balance to 0.
TEST(LockCount, UnlockWithoutLockIsReportedAndNotApplied) {
    onNewThread([] {
        NBThreadOnlyMutex mutex;
        std::string const printed = stdoutOf([&] { EXPECT_FALSE(mutex.unlockMutex()); });
        EXPECT_NE(std::string::npos, printed.find("util/ORXThreadUtils line 328")) << printed;
        EXPECT_EQ(0, lockCount());
        mutex.lockMutex();
        mutex.unlockMutex();
        EXPECT_EQ(0, lockCount());
    });
}

TEST(LockCount, ThreadEndingWithCountedLocksIsReported) {
    std::string const printed = stdoutOf([] {
        onNewThread([] {
            // Stores a count of 1 with the mutex's own release function, as if the thread ended
            // holding a lock; a thread whose locks balance prints nothing.
            nbSetThreadSpecific(NBThreadOnlyMutex::LOCK_COUNT_SLOT, new int(1), &NBThreadOnlyMutex::__destroyContext);
        });
    });
    EXPECT_NE(std::string::npos, printed.find("util/ORXThreadUtils line 277")) << printed;
    std::string const quiet = stdoutOf([] {
        onNewThread([] {
            NBThreadOnlyMutex mutex;
            mutex.lockMutex();
            mutex.unlockMutex();
        });
    });
    EXPECT_EQ("", quiet);
}

TEST(LockCount, UncountedMutexAndGlobalSwitch) {
    onNewThread([] {
        NBThreadOnlyMutex uncounted(false);
        uncounted.lockMutex();
        EXPECT_EQ(nullptr, nbGetThreadSpecific(NBThreadOnlyMutex::LOCK_COUNT_SLOT));
        uncounted.unlockMutex();

        NBThreadOnlyMutex counted(true);
        // The switch is static and shared by all threads, so it is turned back on before the
        // thread ends.
        NBThreadOnlyMutex::s_enableLockCount = false;
        counted.lockMutex();
        EXPECT_EQ(0, lockCount());
        counted.unlockMutex();
        NBThreadOnlyMutex::s_enableLockCount = true;
        uncounted.SetSpinCount(1000);
        EXPECT_NE(nullptr, counted.getCS());
    });
}

TEST(AutoLock, SameMutexIsNotLockedTwice) {
    onNewThread([] {
        NBThreadOnlyMutex mutex;
        {
            NBAutoLock lock(mutex);
            EXPECT_EQ(1, lockCount());
            // Taking ownership of the mutex already held neither locks it again nor makes the
            // destructor unlock twice.
            lock.takeOwnership(&mutex);
            EXPECT_EQ(1, lockCount());
        }
        EXPECT_EQ(0, lockCount()) << "unlocked once";
    });
}

TEST(AutoLock, HandOverAndRelease) {
    onNewThread([] {
        NBThreadOnlyMutex a, b;
        NBAutoLock first(a);
        NBAutoLock second;
        // Ownership moves without a second lock; releaseOwnership returns the mutex still locked,
        // so the caller must unlock it.
        second.takeOwnership(first);
        EXPECT_EQ(1, lockCount()) << "handed over, not locked again";
        EXPECT_EQ(&a, second.releaseOwnership());
        EXPECT_EQ(1, lockCount()) << "released without unlocking";
        a.unlockMutex();
        {
            NBAutoLock held(a);
            // Switching to another mutex unlocks a and locks b, so the count stays at 1.
            held.takeOwnership(&b);
            EXPECT_EQ(1, lockCount()) << "a unlocked, b locked";
            NBAutoLock same(b);
            EXPECT_EQ(2, lockCount());
            // held already owns b, so the hold taken by same is unlocked: 2 drops to 1.
            held.takeOwnership(same);
            EXPECT_EQ(1, lockCount()) << "the second hold of b is given back";
            b.lockMutex();
            // With true, the lock already taken by b.lockMutex is adopted without another lock;
            // after the manual unlock, held's destructor brings the count to 0.
            held.takeOwnership(&b, true);
            EXPECT_EQ(2, lockCount());
            b.unlockMutex();
        }
        EXPECT_EQ(0, lockCount());
    });
}

}  // namespace
