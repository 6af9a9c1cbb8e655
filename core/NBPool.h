#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>

#include "core/NBMemory.h"
#include "core/OwningProcess.h"
#include "core/TLS.h"
#include "core/ORXThreadUtils.h"

// Block and byte counters of a pool, in pairs.
struct NBPoolStats {
    enum Pair {
        HANDED_OUT = 0,  // blocks given to callers
        HELD = 1,        // blocks in free lists
        DESTROYED = 3,   // blocks given back to the system
        NEW_BLOCKS = 5,  // blocks on which the average block size is based
        MOVED = 6,       // blocks moved from a thread's list to the shared list
        TOO_LARGE = 8,   // blocks refused as too large
        PAIR_COUNT = 9
    };

    NBPoolStats() { clear(); }
    void clear();
    NBPoolStats& operator+=(NBPoolStats const& other);

    std::uint64_t blocks(Pair pair) const { return m_counters[2 * pair]; }
    std::uint64_t bytes(Pair pair) const { return m_counters[2 * pair + 1]; }
    // Counts one block of the given bytes into (or, with down, out of) the pair.
    void count(Pair pair, unsigned bytes, bool down = false);

    std::uint64_t m_counters[2 * PAIR_COUNT];
    std::uint32_t m_extra;
};

template <class T>
class NBPool;

// What a pooled block knows of its pool: the pool while it lives. Shared by
// the pool and every block it made, so that a block that comes back after the
// pool is gone finds that out instead of using the destroyed pool.
class NBPoolLink {
public:
    explicit NBPoolLink(NBPool<NBMemory>* pool) : m_refs(1), m_pool(pool) {}
    NBPoolLink(NBPoolLink const&) = delete;
    NBPoolLink& operator=(NBPoolLink const&) = delete;

    void addRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void releaseRef();

    // The pool, or null once it has been destroyed.
    NBPool<NBMemory>* pool();
    // Runs use(pool) while the pool cannot go away; false, without running
    // it, once the pool has gone.
    template <class Use>
    bool withPool(Use use) {
        std::shared_lock<std::shared_mutex> guard(takenOver());
        if (m_pool == nullptr) {
            return false;
        }
        use(m_pool);
        return true;
    }
    // Hands a block whose outside references have gone back to its pool, or
    // destroys it when the pool is gone.
    void giveBack(NBMemory* block);
    // Called by the pool's destructor: later blocks find no pool. Waits for
    // blocks being given back right now.
    void detach();

private:
    // The guard, made afresh in a forked child (the fork rule,
    // core/OwningProcess.h): the threads that held it are not there.
    std::shared_mutex& takenOver();

    std::atomic<int> m_refs;
    orx::util::OwningProcess m_owner;
    std::shared_mutex m_guard;
    NBPool<NBMemory>* m_pool;
};

// Keeps released blocks for reuse: each thread's free list in front of one
// shared list, within limits derived from the pool's statistics. Blocks are
// taken with acquire and return by themselves when their last outside
// reference goes. A thread's list is touched by that thread only; the shared
// list, counts and statistics are guarded by the pool's lock.
template <>
class NBPool<NBMemory> {
public:
    // Blocks linked through their next field.
    class List {
    public:
        List() : m_head(nullptr), m_tail(nullptr) {}
        bool empty() const { return m_head == nullptr; }
        NBMemory* front() const;
        void pop_front();
        void push_back(NBMemory* block);

    private:
        NBMemory* m_head;
        NBMemory* m_tail;
    };

    // One thread's free list and statistics, held in the pool's
    // thread-local slot and destroyed with the thread. A thread that ends
    // after its pool destroys its list instead of handing it back.
    class Pool {
    public:
        explicit Pool(NBPool* owner);
        ~Pool();
        Pool(Pool const&) = delete;
        Pool& operator=(Pool const&) = delete;

        void release(NBMemory* block, unsigned lowMark, unsigned limit, unsigned flushThreshold);
        // Takes a block of at least size bytes from this thread's list; null
        // when its front block is too small or the list is empty.
        NBMemory* take(unsigned size);
        // Counts a block handed to a caller; fresh: newly made.
        void countHandedOut(unsigned bytes, bool fresh);
        void clearFreeList();
        static void __onKillThread(void* pool);

        NBPool* owner() const { return m_owner; }
        NBPoolLink* link() const { return m_link; }
        int freeCount() const { return m_count; }
        int outstanding() const { return m_outstanding; }
        NBPoolStats const& stats() const { return m_stats; }
        NBPoolStats& stats() { return m_stats; }

    private:
        List m_list;
        int m_count;
        int m_outstanding;
        NBPoolStats m_stats;
        NBPool* m_owner;
        NBPoolLink* m_link;
    };

    // slot: the thread-local slot (0..9) that holds each thread's Pool; it
    // must be free for this pool alone (5, 7 and 8 are taken). maxSize: the
    // largest pooled block in bytes (_bytes). maxFree and byteBudget limit
    // the free blocks; threadShare (in 1/1024 of the limit) sets each
    // thread's low mark; a thread merges its statistics once it has handed
    // out more than flushThreshold blocks.
    NBPool(TLSID_t slot, unsigned maxSize, unsigned maxFree, unsigned byteBudget, unsigned threadShare,
           unsigned flushThreshold);
    // Blocks still out, and the lists of threads that have not ended yet,
    // are destroyed when they come back or their thread ends.
    ~NBPool();
    NBPool(NBPool const&) = delete;
    NBPool& operator=(NBPool const&) = delete;

    // A block with at least size bytes of payload: from the calling thread's
    // list, else the shared list, else new.
    NBMemoryPtr acquire(unsigned size);
    // Called by a block whose outside references have all gone.
    void release(NBMemory* block);
    Pool* getThreadSpecificPool();
    void addPool();
    void removePool();
    unsigned bulkRelease(unsigned count, List& list, NBPoolStats& stats);
    void updateStats(NBPoolStats& stats);
    void updateSizes();
    unsigned getMaxSize() const { return m_maxSize; }
    NBPoolLink* link() const { return m_link; }

    // Snapshots taken under the lock.
    NBPoolStats getMergedStats() const;
    NBPoolStats getOwnStats() const;
    unsigned getSharedCount() const;
    unsigned getThreadPoolCount() const;
    unsigned getPerThreadLimit() const;
    unsigned getPerThreadLowMark() const;
    unsigned getAverageBytes() const;

private:
    NBMemory* takeShared(unsigned size);

    NBPoolLink* m_link;
    TLSID_t m_slot;
    unsigned m_maxSize;
    unsigned m_maxFree;
    unsigned m_byteBudget;
    unsigned m_threadShare;
    unsigned m_flushThreshold;
    mutable NBThreadOnlyMutex m_lock;
    List m_shared;
    unsigned m_sharedCount;
    unsigned m_threadPools;
    NBPoolStats m_mergedStats;
    NBPoolStats m_ownStats;
    unsigned m_averageBytes;
    // Read without the lock by releasing threads.
    std::atomic<unsigned> m_threadLowMark;
    std::atomic<unsigned> m_threadLimit;
};
