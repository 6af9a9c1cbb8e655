#pragma once

#include "core/ORXFiber.h"

class ORXFiberPoolCore;

// Keeps started fibers parked in a loop for reuse: acquire hands one out,
// ORXFiber::run gives it work, and it returns itself to the free list when
// the work is done.
//
// The fibers share the pool's state with the pool object, so a fiber still
// busy when the pool is destroyed finishes its work safely and then parks for
// good instead of returning to a pool that is gone.
class ORXFiberPool {
public:
    // maxFibers: acquire makes no new fiber while this many fibers are alive
    // in the process.
    explicit ORXFiberPool(unsigned maxFibers);
    // stop(), then drops every free fiber.
    ~ORXFiberPool();
    ORXFiberPool(ORXFiberPool const&) = delete;
    ORXFiberPool& operator=(ORXFiberPool const&) = delete;

    // Null when stopped, at the maximum, or when a new fiber failed to start.
    ORXFiberPtr acquire();
    // Puts a fiber back into the free list (null: nothing).
    void release(ORXFiber* fiber);
    // With more than 10 free fibers and fewer than a quarter of them active,
    // drops free fibers until four times the active count are left.
    void doGC();
    // Refuses further acquires and waits up to 10 s for active fibers to come
    // back. true only when the pool was already stopped.
    bool stop();

    int getFreeCount() const;
    int getActiveCount() const;
    bool isStopped() const;

private:
    ORXFiberPoolCore* m_core;
};
