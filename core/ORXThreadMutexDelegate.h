#pragma once

#include "core/IWorker.h"
#include "core/NBConditionSignal.h"
#include "core/ORXThreadUtils.h"

// The worker that stands for a plain thread: parking waits on a condition, a
// resume sets a flag and signals. The flag is remembered, so a resume that
// comes before the owner parks is not lost: the next suspend returns at once.
class ORXThreadMutexDelegate : public IWorker {
public:
    ORXThreadMutexDelegate();
    // Stops the process when a wait object is still recorded.
    ~ORXThreadMutexDelegate() override;

    int getWorkerType() const override { return WORKER_DELEGATE; }
    // Called by the owning thread only.
    bool suspend() override;
    // Any thread.
    bool restore() override;
    bool resume() override { return restore(); }
    void setState(eRunState) override {}
    void setWaitObject(IMutex* waitObject) override { m_pWaitObj = waitObject; }

    // Release callback for a delegate held in thread-local slot 7: drops one
    // reference (nothing for null).
    static void __destroyContext(void* delegate);

    // The caller's worker: the running fiber (slot 5), else the thread's
    // worker (slot 7). A thread with neither gets a new delegate in slot 7,
    // referenced once and released when the thread's slots are torn down.
    static IWorker* getCurrentWorker();

private:
    NBConditionSignal m_cond;
    // Not counted: holding it must never show in the thread's lock count.
    NBThreadOnlyMutex m_mutex;
    IMutex* m_pWaitObj;
    bool m_resumed;
};
