#pragma once

#include "core/IMutex.h"
#include "core/IWorker.h"
#include "core/ORXThreadUtils.h"

// A recursive mutex for fibers and threads alike: a worker that finds it
// taken parks in a first-in first-out queue, and ownership passes straight to
// the next queued worker on unlock. A fiber that waits gives its thread back.
class NBFiberMutex : public IMutex {
public:
    NBFiberMutex();
    ~NBFiberMutex() override;
    NBFiberMutex(NBFiberMutex const&) = delete;
    NBFiberMutex& operator=(NBFiberMutex const&) = delete;

    bool lockMutex() override;
    // Nothing checks that the caller owns the mutex. The next queued worker
    // becomes owner and is resumed; when it cannot be (no thread to run it
    // on) it stays queued first and the mutex is left free.
    bool unlockMutex() override;
    void SetSpinCount(int count) override;

    // Takes the first queued worker off the queue; null when none waits.
    IWorker* getQueuedWorker();
    // Queues the worker and parks it until ownership has been handed to it.
    // Called with the inner lock held; returns with it held again.
    void suspendWorker(IWorker* worker, bool isFiber);

    IWorker* getOwner() const;
    IWorker* getLastOwner() const;
    unsigned getReentryCount() const;
    int getQueueLength() const;

private:
    // Puts a worker that could not be resumed back at the head of the queue.
    void requeueFirst(IWorker* worker);

    NBThreadOnlyMutex m_lock;
    IWorker* m_owner;
    IWorker* m_lastOwner;
    IWorkerQueueNode m_head;
    IWorkerQueueNode m_tail;
    unsigned m_uReentry;
};
