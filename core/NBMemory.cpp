/*
 * Builds and tears down counted memory blocks. A pooled block holds one reference on its pool's
 * link, which is dropped only after the data has gone to the free callback. When just the pool's
 * reference remains, _release hands the block back through that link and counts one reuse.
 */
#include "core/NBMemory.h"

#include "core/NBAssert.h"
#include "core/NBPool.h"

NBMemory::NBMemory(void* data, unsigned size, FreeFunc freeData, NBPool<NBMemory>* pool)
    : m_data(data),
      m_size(size),
      m_reserved(0),
      m_pool(pool != nullptr ? pool->link() : nullptr),
      m_reuse(0),
      m_next(nullptr),
      m_free(freeData) {
    if (m_pool != nullptr) {
        m_pool->addRef();
    }
}

NBMemory::~NBMemory() {
    free_();
    if (m_pool != nullptr) {
        m_pool->releaseRef();
    }
}

NBPool<NBMemory>* NBMemory::pool() const {
    return m_pool != nullptr ? m_pool->pool() : nullptr;
}

int NBMemory::_release() {
    // Fields are read before the release: the block may be gone after it.
    NBPoolLink* const link = m_pool;
    int const count = NBObject::_release();
    if (count < 0) {
        orx::util::assertFailed("util/NBMemory", 39);
    }
    if (count == 1 && link != nullptr) {
        ++m_reuse;
        link->giveBack(this);
    }
    return count;
}

void NBMemory::free_() {
    if (m_free != nullptr) {
        FreeFunc const release = m_free;
        // The callback is cleared before it runs, so a later free_, such as the destructor's, does
        // nothing.
        m_free = nullptr;
        release(m_data);
    }
}
