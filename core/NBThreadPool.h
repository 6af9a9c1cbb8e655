#pragma once

#include <atomic>

#include "core/NBObject.h"
#include "core/OwningProcess.h"

class ORXFiber;

// One work item. Once a pool has accepted it the pool owns it: it is run once
// and deleted, or deleted unrun when the pool shuts down.
class NBThreadPoolHandler {
public:
    virtual ~NBThreadPoolHandler() {}
    virtual void run() = 0;
};

// Resumes a parked fiber on a pool thread. The item holds one reference on
// the fiber, taken by whoever made it, and drops it after the resume.
class QueueFiber : public NBThreadPoolHandler {
public:
    explicit QueueFiber(ORXFiber* fiber) : m_fiber(fiber) {}
    // An item deleted unrun (pool shut down) still resumes its fiber, on a
    // thread of its own, so that the fiber is not left parked for good.
    ~QueueFiber() override;
    void run() override;
    // Hands the fiber and its reference back to the caller (an item the pool
    // refused); the item then does nothing.
    ORXFiber* releaseFiber();

private:
    ORXFiber* m_fiber;
};

class NBThreadPoolCore;

// Runs queued work items on a fixed number of static threads, plus dynamic
// threads added while every thread is busy and work waits (up to the
// maximum), which end after an idle time-out. Each job may run inside a fiber.
//
// The threads keep the pool's shared state alive until the last of them has
// left, so the pool object may be destroyed while a long job still runs.
//
// A forked child has the pool object but none of its threads: its first use
// of the pool gives it a state of its own, with the same settings and an
// empty queue, which starts threads in the child as work comes. The jobs its
// parent had queued stay the parent's; the child neither runs nor deletes
// them.
class NBThreadPool {
public:
    // idleTimeoutMs 0 means ten minutes. The third argument is not used.
    NBThreadPool(int staticThreads, int maxThreads, int unused, unsigned idleTimeoutMs, bool blockWhenFull,
                 bool fiberize);
    // A pool not yet shut down is reported and shut down with a 30 s budget.
    virtual ~NBThreadPool();
    NBThreadPool(NBThreadPool const&) = delete;
    NBThreadPool& operator=(NBThreadPool const&) = delete;

    // Starts the static threads; returns their number (the maximum when both
    // counts are 0 or less, in which case addWork runs each job itself).
    int init();
    // false when the pool is shutting down, or has no thread and cannot start
    // one: the handler then stays the caller's.
    bool addWork(NBThreadPoolHandler* handler);
    // Refuses new work, optionally lets the queue drain, tells the threads to
    // leave and waits for them up to the time-out in whole seconds (a started
    // second counts as one); then deletes the jobs still queued. true when no
    // pool thread is left; false for a second call.
    bool destroy(bool waitForQueue, unsigned timeoutMs);
    void term() {}

    int getQueueSize() const;
    int getMaxQueueSize() const;
    bool blockWhenFull() const;
    int getMaxThreads() const;
    int getNumWorking() const;
    int getNumWaiting() const;
    bool isShutdown() const;
    bool getFiberize() const;
    int getCurrentThreadPoolSize() const;
    // The key under which the pool's threads are grouped in the thread registry.
    void* getThreadGroup() const;

private:
    // The calling process's state.
    NBThreadPoolCore* core() const;

    mutable std::atomic<NBThreadPoolCore*> m_core;
    // The process m_core belongs to; a forked child replaces it.
    mutable orx::util::OwningProcess m_owner;
};
