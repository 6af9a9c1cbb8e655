#pragma once

#include "core/NBObject.h"

class IMutex;
class IWorker;

// The link by which a parked worker waits in a fiber-aware mutex's queue. It
// lives inside the worker, so queueing never allocates.
struct IWorkerQueueNode {
    IWorker* m_worker;
    IWorkerQueueNode* m_next;
    IWorkerQueueNode* m_prev;
};

// Anything that can be parked and woken again: a started thread, a fiber or
// the worker that stands for a plain thread.
class IWorker : public NBObject {
public:
    enum eWorkerType { WORKER_THREAD = 0, WORKER_FIBER = 1, WORKER_DELEGATE = 2 };

    enum eRunState {
        STATE_IDLE = 0,
        STATE_RUNNING = 1,
        STATE_MUTEX_QUEUED = 3,
        // a fiber that waits like a thread
        STATE_THREAD_SUSPENDED = 4
    };

    IWorker() : m_queueNode{nullptr, nullptr, nullptr} {}

    virtual int getWorkerType() const = 0;
    // Parks the calling worker until another party resumes it.
    virtual bool suspend() = 0;
    // Marks the worker resumable and wakes it; may hand the wake-up to another thread.
    virtual bool restore() = 0;
    // Lets the worker run again.
    virtual bool resume() = 0;
    virtual void setState(eRunState state) = 0;
    // The mutex the worker is queued on; null for none.
    virtual void setWaitObject(IMutex* waitObject) = 0;

    IWorkerQueueNode m_queueNode;
};
