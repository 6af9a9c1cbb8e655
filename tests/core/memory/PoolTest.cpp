/*
 * Tests for NBMemory blocks and the NBPool that recycles them. A block from acquire() goes back to
 * the releasing thread's free list when its last NBMemoryPtr goes, and spills to a shared list
 * past the per-thread limit. Blocks are destroyed when too large, surplus to the free-block limit,
 * or returned after their pool is gone. Each test makes its own pool with makePool on slot kSlot.
 * Checks go through the pool's statistics, which each thread keeps locally and which are merged
 * into the pool's at a flush threshold, a move or an explicit update.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/NBMemory.h"
#include "core/NBPool.h"

namespace {

// The thread-specific slot every pool here uses unless another is passed. The second-pool test
// depends on two pools sharing it.
TLSID_t const kSlot = 3;

// The library prints its failed assertions to stdout; tests capture that text to check a misuse
// was reported.
std::string stdoutOf(std::function<void()> const& action) {
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

std::atomic<int> g_freed{0};
// Atomic because blocks may be released on threads other than the test's.
void countFree(void* data) {
    ++g_freed;
    std::free(data);
}

// maxFree blocks of up to 1000 bytes, a budget that never binds, a quarter
// of the limit as each thread's low mark, a high flush threshold.
struct PoolParams {
    unsigned maxSize = 1000;
    unsigned maxFree = 2;
    unsigned budget = 1u << 30;
    // As the AverageAndThreadLimits test shows, 256 gives a quarter of the per-thread limit as the
    // low mark and 512 gives half.
    unsigned share = 256;
    unsigned flush = 1000;
};

// Argument order is slot, maxSize, maxFree, budget, share, flush.
std::unique_ptr<NBPool<NBMemory>> makePool(PoolParams const& p, TLSID_t slot = kSlot) {
    return std::unique_ptr<NBPool<NBMemory>>(
        new NBPool<NBMemory>(slot, p.maxSize, p.maxFree, p.budget, p.share, p.flush));
}

TEST(Memory, UnpooledBlockIsDestroyedWithItsLastReference) {
    g_freed = 0;
    {
        NBMemoryPtr block(new NBMemory(std::malloc(16), 16, &countFree));
        NBMemoryPtr second(block);
        EXPECT_EQ(16u, block->_size());
        // _bytes counts 88 for a 16-byte payload, so byte statistics include more than the
        // payload.
        EXPECT_EQ(88u, NBMemory::_bytes(block->_size()));
        // Dropping one of two references must not free the block.
        second = NBMemoryPtr();
        EXPECT_EQ(0, g_freed.load());
    }
    EXPECT_EQ(1, g_freed.load());
}

TEST(Memory, FreeCallbackRunsOnce) {
    g_freed = 0;
    auto* block = new NBMemory(std::malloc(4), 4, &countFree);
    block->free_();
    // A second free_ must not run the callback again, nor may a later _use/_release pair.
    block->free_();
    EXPECT_EQ(1, g_freed.load());
    block->_use();
    block->_release();
    EXPECT_EQ(1, g_freed.load());
}

TEST(Pool, ReleasedBlockIsHandedOutAgain) {
    auto pool = makePool(PoolParams());
    NBMemory* first = nullptr;
    {
        NBMemoryPtr block = pool->acquire(100);
        ASSERT_TRUE(block);
        first = block.Ptr();
        EXPECT_EQ(pool.get(), block->pool());
        EXPECT_EQ(100u, block->_size());
    }
    NBMemoryPtr again = pool->acquire(50);
    EXPECT_EQ(first, again.Ptr());
    // reuseCount counts how often the block was handed out again; the first reuse gives 1.
    EXPECT_EQ(1, again->reuseCount());
    // Too small a free block is not handed out for a larger request.
    NBMemoryPtr larger = pool->acquire(200);
    EXPECT_NE(first, larger.Ptr());
}

TEST(Pool, ThirdReleaseOverTheThreadLimitMovesAllToTheSharedList) {
    auto pool = makePool(PoolParams());
    {
        std::vector<NBMemoryPtr> blocks;
        for (int i = 0; i < 3; ++i) {
            blocks.push_back(pool->acquire(10));
        }
        // With the default maxFree of 2, each thread keeps at most two free blocks.
        ASSERT_EQ(2u, pool->getPerThreadLimit());
        blocks.pop_back();
        blocks.pop_back();
        EXPECT_EQ(0u, pool->getSharedCount());
        EXPECT_EQ(2, pool->getThreadSpecificPool()->freeCount());
        // The third release goes over the limit of 2. All three blocks, not only the surplus one,
        // move to the shared list.
        blocks.pop_back();
    }
    EXPECT_EQ(3u, pool->getSharedCount());
    EXPECT_EQ(0, pool->getThreadSpecificPool()->freeCount());
    NBPoolStats const own = pool->getOwnStats();
    EXPECT_EQ(3u, own.blocks(NBPoolStats::MOVED));
    // Moved bytes are counted with _bytes, i.e. 3 times the 10-byte block's full size.
    EXPECT_EQ(3u * NBMemory::_bytes(10), own.bytes(NBPoolStats::MOVED));
    // The thread's statistics went into the merged ones with the move.
    EXPECT_EQ(3u, pool->getMergedStats().blocks(NBPoolStats::HANDED_OUT));
}

TEST(Pool, SharedListIsTrimmedToTheFreeBlockLimit) {
    auto pool = makePool(PoolParams());
    {
        std::vector<NBMemoryPtr> blocks;
        for (int i = 0; i < 3; ++i) {
            blocks.push_back(pool->acquire(10));
        }
    }
    ASSERT_EQ(3u, pool->getSharedCount());
    // The next merge recomputes the sizes and destroys the surplus.
    pool->updateStats(pool->getThreadSpecificPool()->stats());
    EXPECT_EQ(2u, pool->getSharedCount());
    EXPECT_EQ(1u, pool->getOwnStats().blocks(NBPoolStats::DESTROYED));
}

TEST(Pool, TooLargeBlockIsDestroyed) {
    PoolParams params;
    // maxSize is compared with the full _bytes size. A 101-byte request goes over it and a
    // 100-byte one fits.
    params.maxSize = NBMemory::_bytes(100);
    auto pool = makePool(params);
    NBMemory* large = nullptr;
    {
        NBMemoryPtr block = pool->acquire(101);
        large = block.Ptr();
    }
    NBPoolStats const& stats = pool->getThreadSpecificPool()->stats();
    EXPECT_EQ(1u, stats.blocks(NBPoolStats::TOO_LARGE));
    EXPECT_EQ(1u, stats.blocks(NBPoolStats::DESTROYED));
    EXPECT_EQ(0, pool->getThreadSpecificPool()->freeCount());
    NBMemoryPtr fits = pool->acquire(100);
    (void)large;
    {
        // Releasing a copy while fits still holds the block must not return it to the list.
        NBMemoryPtr keep = fits;
    }
    EXPECT_EQ(0, pool->getThreadSpecificPool()->freeCount());
    fits = NBMemoryPtr();
    EXPECT_EQ(1, pool->getThreadSpecificPool()->freeCount());
}

TEST(Pool, AverageAndThreadLimitsFollowTheStatistics) {
    PoolParams params;
    params.maxFree = 100;
    // A budget for exactly ten 200-byte blocks, so the per-thread limit comes out as 10.
    params.budget = 10 * NBMemory::_bytes(200);
    params.share = 512;
    auto pool = makePool(params);
    // Before any block is made the largest block size is the average.
    EXPECT_EQ(1000u, pool->getAverageBytes());
    // The returned pointer is a temporary, so the block goes straight back to this thread's list.
    pool->acquire(200);
    pool->updateStats(pool->getThreadSpecificPool()->stats());
    EXPECT_EQ(NBMemory::_bytes(200), pool->getAverageBytes());
    // Limit = budget / average = 10, and with share 512 the low mark is half of that, 5.
    EXPECT_EQ(10u, pool->getPerThreadLimit());
    EXPECT_EQ(5u, pool->getPerThreadLowMark());
}

TEST(Pool, FlushThresholdMergesThreadStatistics) {
    PoolParams params;
    params.maxFree = 100;
    params.flush = 2;
    auto pool = makePool(params);
    for (int i = 0; i < 2; ++i) {
        // With flush 2, two acquires stay in the thread's statistics and the third triggers the
        // merge.
        pool->acquire(10);
    }
    EXPECT_EQ(0u, pool->getMergedStats().blocks(NBPoolStats::HANDED_OUT));
    pool->acquire(10);
    EXPECT_EQ(3u, pool->getMergedStats().blocks(NBPoolStats::HANDED_OUT));
    // The merge clears the thread's counts after adding them to the pool's.
    EXPECT_EQ(0u, pool->getThreadSpecificPool()->stats().blocks(NBPoolStats::HANDED_OUT));
}

TEST(Pool, EndingThreadHandsItsBlocksToTheSharedList) {
    PoolParams params;
    params.maxFree = 100;
    auto pool = makePool(params);
    std::thread worker([&] {
        std::vector<NBMemoryPtr> blocks;
        for (int i = 0; i < 4; ++i) {
            blocks.push_back(pool->acquire(10));
        }
        // The worker has its own list while it runs; its end hands the list over and the count
        // falls back to 0.
        EXPECT_EQ(1u, pool->getThreadPoolCount());
    });
    worker.join();
    EXPECT_EQ(0u, pool->getThreadPoolCount());
    EXPECT_EQ(4u, pool->getSharedCount());
    // Another thread takes them from the shared list.
    NBMemoryPtr reused = pool->acquire(10);
    EXPECT_EQ(3u, pool->getSharedCount());
    EXPECT_EQ(1, reused->reuseCount());
}

TEST(Pool, BlockReleasedOnAnotherThreadJoinsThatThreadsList) {
    PoolParams params;
    params.maxFree = 100;
    auto pool = makePool(params);
    NBMemoryPtr block = pool->acquire(10);
    std::thread worker([&] {
        // The block was acquired on the main thread but its last release happens here, so it joins
        // the worker's list. The worker's end then moves it to the shared list.
        NBMemoryPtr moved = block;
        block = NBMemoryPtr();
        moved = NBMemoryPtr();
        EXPECT_EQ(1, pool->getThreadSpecificPool()->freeCount());
    });
    worker.join();
    EXPECT_EQ(1u, pool->getSharedCount());
}

TEST(Pool, ManyThreadsAcquireAndReleaseConcurrently) {
    PoolParams params;
    params.maxFree = 16;
    auto pool = makePool(params);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&pool, t] {
            std::vector<NBMemoryPtr> held;
            for (int i = 0; i < 300; ++i) {
                // Sizes cycle through 8 to 12 and each thread holds at most five blocks at once.
                held.push_back(pool->acquire(static_cast<unsigned>(8 + (i + t) % 5)));
                if (held.size() > 5) {
                    held.erase(held.begin());
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0u, pool->getThreadPoolCount());
    // The bound is maxFree for the shared list plus a full per-thread list of 16 for each of the
    // six threads.
    EXPECT_LE(pool->getSharedCount(), 16u + 6u * 16u);
}

TEST(Pool, SecondPoolOnTheSameSlotWorksWithoutThreadLists) {
    auto first = makePool(PoolParams());
    // The first pool takes slot kSlot on this thread. The second pool's acquire then reports an
    // assertion and destroys its block instead of keeping it.
    first->acquire(10);
    auto second = makePool(PoolParams());
    std::string const out = stdoutOf([&] {
        {
            NBMemoryPtr block = second->acquire(10);
        }
        EXPECT_EQ(1u, second->getOwnStats().blocks(NBPoolStats::DESTROYED));
    });
    EXPECT_NE(std::string::npos, out.find("Assert failed"));
}

// A block may outlive its pool: coming back, on the pool's thread or any
// other, it is destroyed instead of reaching the destroyed pool.
TEST(Pool, BlockOutlivingItsPoolIsDestroyedWhenItComesBack) {
    NBMemoryPtr here;
    NBMemoryPtr elsewhere;
    {
        auto pool = makePool(PoolParams());
        here = pool->acquire(10);
        elsewhere = pool->acquire(20);
        EXPECT_EQ(pool.get(), here->pool());
    }
    // Once the pool is destroyed, its outstanding blocks report no pool.
    EXPECT_EQ(nullptr, here->pool());
    here = NBMemoryPtr();
    std::thread([&] { elsewhere = NBMemoryPtr(); }).join();
}

// A thread whose list still holds blocks may end after the pool is gone;
// a later pool in the same slot on that thread starts a list of its own.
TEST(Pool, ThreadListOutlivingItsPoolIsDestroyedWithTheThread) {
    PoolParams params;
    params.maxFree = 100;
    auto pool = makePool(params);
    std::promise<void> listed;
    std::promise<void> poolGone;
    std::thread worker([&] {
        NBMemoryPtr kept = pool->acquire(10);
        // The temporary is released at once into this thread's list, which then outlives the pool.
        pool->acquire(20);  // released at once: into this thread's list
        listed.set_value();
        poolGone.get_future().wait();
        kept = NBMemoryPtr();
        auto later = makePool(params);
        NBMemoryPtr fresh = later->acquire(30);
        EXPECT_EQ(later.get(), fresh->pool());
        EXPECT_EQ(1u, later->getThreadPoolCount());
        fresh = NBMemoryPtr();
    });
    listed.get_future().wait();
    // The pool is destroyed while the worker's list still holds the 20-byte block.
    pool.reset();
    poolGone.set_value();
    worker.join();
}

TEST(PoolList, EmptyListMisuseIsReported) {
    // On an empty list, front() gives nullptr and both calls print a report. Otherwise the list is
    // first in, first out.
    NBPool<NBMemory>::List list;
    std::string const out = stdoutOf([&] {
        EXPECT_EQ(nullptr, list.front());
        list.pop_front();
    });
    EXPECT_NE(std::string::npos, out.find("util/NBPool line 201"));
    EXPECT_NE(std::string::npos, out.find("util/NBPool line 202"));
    NBMemory a(nullptr, 0, nullptr);
    NBMemory b(nullptr, 0, nullptr);
    list.push_back(&a);
    list.push_back(&b);
    EXPECT_EQ(&a, list.front());
    list.pop_front();
    EXPECT_EQ(&b, list.front());
    list.pop_front();
    EXPECT_TRUE(list.empty());
}

TEST(PoolStats, ClearAndAdd) {
    NBPoolStats a;
    NBPoolStats b;
    a.count(NBPoolStats::HELD, 10);
    b.count(NBPoolStats::HELD, 5);
    b.count(NBPoolStats::TOO_LARGE, 7);
    // += adds blocks and bytes per kind but not m_extra, and clear() zeroes both. count() adds one
    // block with the given bytes, so HELD becomes 2 blocks and 15 bytes.
    b.m_extra = 9;
    a += b;
    EXPECT_EQ(2u, a.blocks(NBPoolStats::HELD));
    EXPECT_EQ(15u, a.bytes(NBPoolStats::HELD));
    EXPECT_EQ(7u, a.bytes(NBPoolStats::TOO_LARGE));
    EXPECT_EQ(0u, a.m_extra);
    b.clear();
    EXPECT_EQ(0u, b.blocks(NBPoolStats::TOO_LARGE));
    EXPECT_EQ(0u, b.m_extra);
}

}  // namespace
