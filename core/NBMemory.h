#pragma once

#include <cstdint>

#include "core/NBObject.h"

class NBMemory;
class NBPoolLink;
template <class T>
class NBPool;

// A reference-counted memory block. A pooled block carries one reference of
// its pool; when every outside reference has gone it goes back to the pool
// instead of being freed. Accounted as a header of kHeaderBytes in front of
// its payload.
class NBMemory : public NBObject {
public:
    typedef void (*FreeFunc)(void* data);

    enum { kHeaderBytes = 72 };

    // Wraps size bytes at data; freeData (when set) is given data when the
    // block is destroyed. A block with a pool must hold the pool's reference;
    // it may outlive the pool, and is then destroyed when it comes back.
    NBMemory(void* data, unsigned size, FreeFunc freeData, NBPool<NBMemory>* pool = nullptr);
    ~NBMemory() override;
    NBMemory(NBMemory const&) = delete;
    NBMemory& operator=(NBMemory const&) = delete;

    // Releases one reference; with one left (the pool's), the block returns
    // to its pool.
    int _release() override;

    void* data() const { return m_data; }
    unsigned _size() const { return m_size; }
    NBMemory* _next() const { return m_next; }
    void _next(NBMemory* next) { m_next = next; }
    // The pool, or null when there is none (any more).
    NBPool<NBMemory>* pool() const;
    int reuseCount() const { return m_reuse; }
    // Accounted bytes of a block with size bytes of payload.
    static unsigned _bytes(unsigned size) { return size + kHeaderBytes; }
    // Hands the data to the free callback, once.
    void free_();

private:
    void* m_data;
    unsigned m_size;
    [[maybe_unused]] std::uint64_t m_reserved;
    NBPoolLink* m_pool;
    int m_reuse;
    NBMemory* m_next;
    FreeFunc m_free;
};

typedef NBPtr<NBMemory> NBMemoryPtr;
