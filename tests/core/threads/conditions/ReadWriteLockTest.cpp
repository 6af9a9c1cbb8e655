/*
 * Tests the admission rules of ReadWriteLock through its counters and through AutoReadWriteLock
 * scopes. Readers blocked behind a writer get in together once the writer leaves. A writer that is
 * already waiting keeps later readers out until it has had its turn. Writers exclude both each
 * other and readers. Something that must not happen is checked with a short bounded eventually.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/ReadWriteLock.h"
#include "tests/core/threads/ThreadTestSupport.h"

using orx::util::AutoReadWriteLock;
using orx::util::ReadWriteLock;

namespace {

TEST(ReadWriteLockTest, ReadersWaitingBehindAWriterEnterTogether) {
    ReadWriteLock lock;
    lock.lockWrite();
    std::atomic<int> inside(0);
    std::atomic<bool> sawBoth(false);
    std::atomic<int> started(0);
    auto reader = [&] {
        ++started;
        AutoReadWriteLock scope(lock, AutoReadWriteLock::READ);
        ++inside;
        // Each reader stays inside its read scope until the counter shows that both have entered;
        // the counter is never lowered.
        if (threadtest::eventually([&] { return inside == 2; })) {
            sawBoth = true;
        }
    };
    std::thread a(reader);
    std::thread b(reader);
    ASSERT_TRUE(threadtest::eventually([&] { return started == 2; }));
    // Both threads have begun, yet neither may pass the held write lock.
    EXPECT_EQ(0, inside);
    lock.unlockWrite();
    a.join();
    b.join();
    EXPECT_TRUE(sawBoth);
    EXPECT_EQ(0, lock.getReadersInside());
}

TEST(ReadWriteLockTest, WaitingWriterKeepsNewReadersOut) {
    ReadWriteLock lock;
    lock.lockRead();
    std::vector<char> order;
    std::mutex orderMutex;
    auto record = [&](char who) {
        std::lock_guard<std::mutex> guard(orderMutex);
        order.push_back(who);
    };

    std::thread writer([&] {
        AutoReadWriteLock scope(lock, AutoReadWriteLock::WRITE);
        record('W');
    });
    ASSERT_TRUE(threadtest::eventually([&] { return lock.getWritersWaiting() == 1; }));

    std::atomic<bool> readerStarted(false);
    std::thread reader([&] {
        readerStarted = true;
        AutoReadWriteLock scope(lock, AutoReadWriteLock::READ);
        record('R');
    });
    // The reader has started before the 50 ms check below, so its absence from the lock comes from
    // its own blocking.
    ASSERT_TRUE(threadtest::eventually([&] { return readerStarted.load(); }));
    // The new reader must not get in beside the first while the writer waits.
    EXPECT_FALSE(threadtest::eventually([&] { return lock.getReadersInside() == 2; }, 50));

    lock.unlockRead();
    writer.join();
    reader.join();
    ASSERT_EQ(2u, order.size());
    // The released read lock goes first to the waiting writer, then to the reader.
    EXPECT_EQ('W', order[0]);
    EXPECT_EQ('R', order[1]);
    EXPECT_FALSE(lock.isWriting());
}

TEST(ReadWriteLockTest, WritersExcludeEachOtherAndReaders) {
    ReadWriteLock lock;
    int value = 0;
    std::atomic<int> readersBad(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                AutoReadWriteLock scope(lock, AutoReadWriteLock::WRITE);
                // The shared value is read and written in separate steps, so overlapping writers
                // would lose increments and fall short of 4 × 500 = 2000.
                int const before = value;
                value = before + 1;
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                AutoReadWriteLock scope(lock, AutoReadWriteLock::READ);
                if (lock.isWriting()) {
                    ++readersBad;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(2000, value);
    EXPECT_EQ(0, readersBad);
    EXPECT_EQ(0, lock.getReadersInside());
    EXPECT_EQ(0, lock.getWritersWaiting());
}

TEST(ReadWriteLockDeathTest, UnknownLockTypeStopsTheProcess) {
    // The threadsafe style runs the death statement in a freshly started copy of the test binary;
    // the empty pattern accepts any message, and 2 is cast in as the lock type.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ReadWriteLock lock;
    EXPECT_DEATH({ AutoReadWriteLock scope(lock, static_cast<AutoReadWriteLock::eLockType>(2)); }, "");
}

}  // namespace
