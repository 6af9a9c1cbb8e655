/*
 * Implements the block pool. acquire tries the calling thread's free list, then the shared list
 * under the lock, and otherwise mallocs a new block tied to the pool's link. A block whose outside
 * references have gone returns through NBPoolLink::giveBack to release, which files it in the
 * thread's list. bulkRelease moves that list to the shared one when it passes the per-thread
 * limit, and thread statistics are merged there or in updateStats. updateSizes derives the average
 * block size, the free limit and the per-thread marks from those statistics, and trims the shared
 * list. The link outlives the pool, so blocks that return late find the pool gone.
 */
#include "core/NBPool.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>

#include "core/NBAssert.h"
#include "core/NBAutoLock.h"

namespace {

char const kSource[] = "util/NBPool";

unsigned blockBytes(NBMemory const* block) {
    return NBMemory::_bytes(block->_size());
}

// Drops the pool's reference: the block is destroyed.
void destroyBlock(NBMemory* block) {
    // Only the pool's reference is left, so this release brings the count to zero and deletes the
    // block.
    block->_release();
}

}  // namespace

// --- NBPoolLink ------------------------------------------------------------

void NBPoolLink::releaseRef() {
    // fetch_sub returns the previous value, so 1 means this was the last reference.
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

std::shared_mutex& NBPoolLink::takenOver() {
    m_owner.takeOver([this] { new (&m_guard) std::shared_mutex(); });
    return m_guard;
}

NBPool<NBMemory>* NBPoolLink::pool() {
    // The lock is shared, so readers proceed together while detach waits for exclusive access.
    std::shared_lock<std::shared_mutex> guard(takenOver());
    return m_pool;
}

void NBPoolLink::giveBack(NBMemory* block) {
    // pool->release runs under the shared lock, so detach cannot clear m_pool while a block is
    // being filed.
    if (!withPool([block](NBPool<NBMemory>* pool) { pool->release(block); })) {
        // Outside the guard: the block's destruction may drop the link's
        // last reference.
        destroyBlock(block);
    }
}

void NBPoolLink::detach() {
    std::unique_lock<std::shared_mutex> guard(takenOver());
    m_pool = nullptr;
}

// --- NBPoolStats -----------------------------------------------------------

void NBPoolStats::clear() {
    // Each pair uses two slots, its block count and then its byte count; HELD (1) uses indices 2
    // and 3.
    std::fill(m_counters, m_counters + 2 * PAIR_COUNT, 0);
    m_extra = 0;
}

NBPoolStats& NBPoolStats::operator+=(NBPoolStats const& other) {
    for (int i = 0; i < 2 * PAIR_COUNT; ++i) {
        m_counters[i] += other.m_counters[i];
    }
    return *this;
}

// For example, count(HELD, 80) adds 1 to m_counters[2] and 80 to m_counters[3]; with down set, it
// subtracts the same amounts.
void NBPoolStats::count(Pair pair, unsigned bytes, bool down) {
    // Counters are unsigned: a count taken off a thread's statistics after
    // they were merged wraps, and the merged sum still comes out right.
    if (down) {
        m_counters[2 * pair] -= 1;
        m_counters[2 * pair + 1] -= bytes;
    } else {
        m_counters[2 * pair] += 1;
        m_counters[2 * pair + 1] += bytes;
    }
}

// --- List ------------------------------------------------------------------

NBMemory* NBPool<NBMemory>::List::front() const {
    // An empty list is reported and null is returned.
    if (m_head == nullptr) {
        orx::util::assertFailed(kSource, 201);
    }
    return m_head;
}

void NBPool<NBMemory>::List::pop_front() {
    if (m_head == nullptr) {
        orx::util::assertFailed(kSource, 202);
        return;
    }
    NBMemory* const head = m_head;
    m_head = head->_next();
    if (m_head == nullptr) {
        m_tail = nullptr;
    }
    // The popped block keeps no link into the list.
    head->_next(nullptr);
}

void NBPool<NBMemory>::List::push_back(NBMemory* block) {
    // The link is cleared first because a block may arrive with a stale next pointer.
    block->_next(nullptr);
    if (m_tail == nullptr) {
        m_head = block;
    } else {
        m_tail->_next(block);
    }
    m_tail = block;
}

// --- Pool (one per thread) -------------------------------------------------

NBPool<NBMemory>::Pool::Pool(NBPool* owner)
    : m_count(0), m_outstanding(0), m_owner(owner), m_link(owner->link()) {
    // The thread list keeps its own link reference, so its destructor can still learn whether the
    // pool lives after the pool is destroyed.
    m_link->addRef();
    m_owner->addPool();
}

NBPool<NBMemory>::Pool::~Pool() {
    // This runs only while the pool lives: the thread's blocks move to the shared list and its
    // statistics are merged. Otherwise clearFreeList below destroys them.
    m_link->withPool([this](NBPool* owner) {
        owner->removePool();
        m_count -= static_cast<int>(owner->bulkRelease(static_cast<unsigned>(m_count), m_list, m_stats));
    });
    clearFreeList();
    m_link->releaseRef();
}

void NBPool<NBMemory>::Pool::release(NBMemory* block, unsigned lowMark, unsigned limit, unsigned flushThreshold) {
    unsigned const bytes = blockBytes(block);
    // The accounted size includes the 72-byte header. With maxSize 4096, a 4096-byte payload
    // counts as 4168, so the block is refused and destroyed.
    if (bytes > m_owner->getMaxSize()) {
        m_stats.count(NBPoolStats::TOO_LARGE, bytes);
        m_stats.count(NBPoolStats::DESTROYED, bytes);
        destroyBlock(block);
        return;
    }
    --m_outstanding;
    m_list.push_back(block);
    ++m_count;
    m_stats.count(NBPoolStats::HELD, bytes);
    // bulkRelease moves the whole list, so with a limit of 8, the ninth block sends all 9 to the
    // shared list and m_count returns to 0.
    if (m_count > static_cast<int>(limit)) {
        unsigned const spare = limit > lowMark ? limit - lowMark : 0;
        m_count -= static_cast<int>(m_owner->bulkRelease(spare, m_list, m_stats));
    } else if (m_stats.blocks(NBPoolStats::HANDED_OUT) > flushThreshold) {
        m_owner->updateStats(m_stats);
    }
}

NBMemory* NBPool<NBMemory>::Pool::take(unsigned size) {
    // Only the front block is checked. With a 100-byte front block, a 200-byte request returns
    // null even if a later block is larger.
    if (m_list.empty() || m_list.front()->_size() < size) {
        return nullptr;
    }
    NBMemory* const block = m_list.front();
    m_list.pop_front();
    --m_count;
    // The block leaves the free list, so its HELD count is taken down.
    m_stats.count(NBPoolStats::HELD, blockBytes(block), true);
    return block;
}

void NBPool<NBMemory>::Pool::countHandedOut(unsigned bytes, bool fresh) {
    ++m_outstanding;
    m_stats.count(NBPoolStats::HANDED_OUT, bytes);
    if (fresh) {
        m_stats.count(NBPoolStats::NEW_BLOCKS, bytes);
    }
}

void NBPool<NBMemory>::Pool::clearFreeList() {
    while (!m_list.empty()) {
        NBMemory* const block = m_list.front();
        m_list.pop_front();
        --m_count;
        destroyBlock(block);
    }
}

void NBPool<NBMemory>::Pool::__onKillThread(void* pool) {
    // Runs as the thread-local slot's destructor when the thread ends or the slot is replaced.
    delete static_cast<Pool*>(pool);
}

// --- NBPool ------------------------------------------------------------------

NBPool<NBMemory>::NBPool(TLSID_t slot, unsigned maxSize, unsigned maxFree, unsigned byteBudget, unsigned threadShare,
                         unsigned flushThreshold)
    : m_link(new NBPoolLink(this)),
      m_slot(slot),
      m_maxSize(maxSize),
      m_maxFree(maxFree),
      m_byteBudget(byteBudget),
      m_threadShare(threadShare),
      m_flushThreshold(flushThreshold),
      m_lock(true),
      m_sharedCount(0),
      m_threadPools(0),
      m_averageBytes(0),
      m_threadLowMark(0),
      m_threadLimit(0) {
    // updateSizes reads statistics that are guarded by the lock.
    NBAutoLock lock(m_lock);
    updateSizes();
}

NBPool<NBMemory>::~NBPool() {
    Pool* const mine = static_cast<Pool*>(nbGetThreadSpecific(m_slot));
    if (mine != nullptr && mine->link() == m_link) {
        // Runs __onKillThread: the thread's blocks move here and go below.
        nbSetThreadSpecific(m_slot, nullptr, nullptr);
    }
    // Blocks still out, and other threads' lists, are destroyed when they
    // come back or their thread ends.
    m_link->detach();
    {
        // No new block can reach the shared list after detach, so emptying it here is final.
        NBAutoLock lock(m_lock);
        while (!m_shared.empty()) {
            NBMemory* const block = m_shared.front();
            m_shared.pop_front();
            --m_sharedCount;
            destroyBlock(block);
        }
    }
    // The pool's own reference on the link goes last; the link lives on while blocks or thread
    // lists still hold references.
    m_link->releaseRef();
}

NBMemoryPtr NBPool<NBMemory>::acquire(unsigned size) {
    Pool* const pool = getThreadSpecificPool();
    NBMemory* block = pool != nullptr ? pool->take(size) : nullptr;
    if (block == nullptr) {
        block = takeShared(size);
    }
    bool fresh = false;
    if (block == nullptr) {
        // A zero-size request still mallocs one byte, so the block gets a non-null pointer.
        void* const data = std::malloc(size != 0 ? size : 1);
        if (data == nullptr) {
            return NBMemoryPtr();
        }
        // A new object starts at count 0. _use takes the pool's reference and NBMemoryPtr adds the
        // caller's, making 2, so dropping the caller's leaves 1 and triggers giveBack.
        block = new NBMemory(data, size, &std::free, this);
        block->_use();
        fresh = true;
    }
    if (pool != nullptr) {
        // Hand-outs are counted only when the thread has its own list.
        pool->countHandedOut(blockBytes(block), fresh);
    }
    return NBMemoryPtr(block);
}

NBMemory* NBPool<NBMemory>::takeShared(unsigned size) {
    NBAutoLock lock(m_lock);
    // As with a thread list, only the front block is checked against the requested size.
    if (m_shared.empty() || m_shared.front()->_size() < size) {
        return nullptr;
    }
    NBMemory* const block = m_shared.front();
    m_shared.pop_front();
    --m_sharedCount;
    m_ownStats.count(NBPoolStats::HELD, blockBytes(block), true);
    return block;
}

void NBPool<NBMemory>::release(NBMemory* block) {
    Pool* const pool = getThreadSpecificPool();
    if (pool != nullptr) {
        pool->release(block, m_threadLowMark.load(), m_threadLimit.load(), m_flushThreshold);
        return;
    }
    // The size is read before the block is deleted. Without a thread list the block is destroyed
    // and counted in the pool's own statistics.
    unsigned const bytes = blockBytes(block);
    destroyBlock(block);
    NBAutoLock lock(m_lock);
    m_ownStats.count(NBPoolStats::DESTROYED, bytes);
    if (bytes > m_maxSize) {
        m_ownStats.count(NBPoolStats::TOO_LARGE, bytes);
    }
}

NBPool<NBMemory>::Pool* NBPool<NBMemory>::getThreadSpecificPool() {
    Pool* pool = static_cast<Pool*>(nbGetThreadSpecific(m_slot));
    if (pool != nullptr) {
        // The slot belongs to this pool only when the stored list shares its link.
        if (pool->link() == m_link) {
            return pool;
        }
        if (pool->link()->pool() != nullptr) {
            // Another pool uses the same slot: this one goes without thread lists.
            orx::util::assertFailed(__FILE__, __LINE__);
            return nullptr;
        }
        // The list of a pool destroyed earlier: replacing it runs
        // __onKillThread, which destroys it.
    }
    pool = new Pool(this);
    // When the slot cannot be set, the list is deleted; its destructor undoes addPool, and the
    // caller goes without a thread list.
    if (!nbSetThreadSpecific(m_slot, pool, &Pool::__onKillThread)) {
        delete pool;
        return nullptr;
    }
    return pool;
}

void NBPool<NBMemory>::addPool() {
    NBAutoLock lock(m_lock);
    ++m_threadPools;
    updateSizes();
}

void NBPool<NBMemory>::removePool() {
    NBAutoLock lock(m_lock);
    if (m_threadPools > 0) {
        --m_threadPools;
    }
}

// Statistics are merged and cleared first, so the thread's numbers are not counted twice. Every
// block is moved, and its HELD count shifts from the merged statistics to the pool's own.
unsigned NBPool<NBMemory>::bulkRelease(unsigned, List& list, NBPoolStats& stats) {
    NBAutoLock lock(m_lock);
    m_mergedStats += stats;
    stats.clear();
    updateSizes();
    unsigned moved = 0;
    while (!list.empty()) {
        NBMemory* const block = list.front();
        list.pop_front();
        unsigned const bytes = blockBytes(block);
        m_mergedStats.count(NBPoolStats::HELD, bytes, true);
        m_ownStats.count(NBPoolStats::MOVED, bytes);
        m_ownStats.count(NBPoolStats::HELD, bytes);
        m_shared.push_back(block);
        ++m_sharedCount;
        ++moved;
    }
    return moved;
}

void NBPool<NBMemory>::updateStats(NBPoolStats& stats) {
    NBAutoLock lock(m_lock);
    m_mergedStats += stats;
    stats.clear();
    updateSizes();
}

void NBPool<NBMemory>::updateSizes() {
    // Blocks made so far, by every thread, are the basis of the average.
    std::uint64_t const basisBlocks =
        m_mergedStats.blocks(NBPoolStats::NEW_BLOCKS) + m_ownStats.blocks(NBPoolStats::NEW_BLOCKS);
    std::uint64_t const basisBytes =
        m_mergedStats.bytes(NBPoolStats::NEW_BLOCKS) + m_ownStats.bytes(NBPoolStats::NEW_BLOCKS);
    // Before any block has been made, or when the average comes out as 0, maxSize stands in as the
    // average.
    unsigned average = basisBlocks > 0 ? static_cast<unsigned>(basisBytes / basisBlocks) : m_maxSize;
    if (average == 0) {
        average = m_maxSize;
    }
    // For example, a byteBudget of 1048576 with an average of 4096 gives 256, and a maxFree of 100
    // caps the limit at 100.
    unsigned const limit = average != 0 ? std::min(m_byteBudget / average, m_maxFree) : m_maxFree;
    // The floor of 1 avoids dividing by zero before any thread list exists.
    unsigned const threads = std::max(1u, m_threadPools);
    // With limit 100, threadShare 512 and 2 threads: 51200 >> 10 is 50, so the low mark is 25 and
    // the thread limit is 50.
    m_threadLowMark = static_cast<unsigned>(((static_cast<std::uint64_t>(m_threadShare) * limit) >> 10) / threads);
    m_threadLimit = limit / threads;
    m_averageBytes = average;

    // The shared list is trimmed from its front until it holds no more than the limit.
    while (!m_shared.empty() && m_sharedCount > limit) {
        NBMemory* const block = m_shared.front();
        m_shared.pop_front();
        --m_sharedCount;
        unsigned const bytes = blockBytes(block);
        m_ownStats.count(NBPoolStats::HELD, bytes, true);
        m_ownStats.count(NBPoolStats::DESTROYED, bytes);
        destroyBlock(block);
    }
}

NBPoolStats NBPool<NBMemory>::getMergedStats() const {
    NBAutoLock lock(m_lock);
    return m_mergedStats;
}

NBPoolStats NBPool<NBMemory>::getOwnStats() const {
    NBAutoLock lock(m_lock);
    return m_ownStats;
}

unsigned NBPool<NBMemory>::getSharedCount() const {
    NBAutoLock lock(m_lock);
    return m_sharedCount;
}

unsigned NBPool<NBMemory>::getThreadPoolCount() const {
    NBAutoLock lock(m_lock);
    return m_threadPools;
}

unsigned NBPool<NBMemory>::getPerThreadLimit() const {
    // This is an atomic read, taken without the lock, as releasing threads do.
    return m_threadLimit.load();
}

unsigned NBPool<NBMemory>::getPerThreadLowMark() const {
    return m_threadLowMark.load();
}

unsigned NBPool<NBMemory>::getAverageBytes() const {
    NBAutoLock lock(m_lock);
    return m_averageBytes;
}
