#pragma once

#include <ucontext.h>

#include "core/IWorker.h"
#include "core/NBConditionSignal.h"
#include "core/NBInterlockedCounter.h"
#include "core/ORXThreadUtils.h"

class ORXFiber;
class ORXFiberPool;
class NBThreadPool;

// The platform layer of fibers: machine contexts over getcontext,
// makecontext and swapcontext.
class _ORXBaseFiber_ {
public:
    // Prepares fiberContext to run ORXFiber::fiberStart64 on pack with the
    // given stack; when the start routine returns, execution goes on in
    // callerContext. Returns the fiber context. The commit size is not used.
    static void* createFiber(unsigned commitSize, unsigned stackSize, void* pack, void* callerContext,
                             void* fiberContext, char* stack);
    // Saves the running fiber into fiberContext and switches to callerContext.
    static void suspend(void* callerContext, void* fiberContext);
    // Saves the running thread into callerContext and switches to fiberContext.
    static void resume(void* callerContext, void* fiberContext);
    // Thread-local slot 5.
    static ORXFiber* getCurrentFiber();
    static bool fiberizeThread() { return true; }
    static bool defiberizeThread() { return true; }
    static void deleteFiber(void*) {}
};

// Thrown by nbEndThread inside a fiber: it unwinds the fiber's work, which
// ends as if it had returned; the thread that runs the fiber goes on (and a
// thread whose start function ran in the fiber leaves by its own exit path).
struct ORXFiberRunEnd {};

// The start record handed to a new fiber.
struct ORXFiberPack {
    ORXFiber* m_fiber;
    void* m_data;
};

// A worker with its own context and stack. A thread switches into it; it runs
// until it parks itself and control goes back to that thread; later any
// thread can switch into it again and it goes on where it stopped. The run
// lock keeps two threads from running one fiber: a resume waits until the
// fiber has parked.
class ORXFiber : public IWorker {
public:
    typedef void (*StartFunc)(void*);
    typedef void (*WorkFunc)(void*);

    enum { SLOT_CURRENT_FIBER = 5 };

    ORXFiber();
    // Stops the process when the fiber is still queued on a mutex.
    ~ORXFiber() override;
    ORXFiber(ORXFiber const&) = delete;
    ORXFiber& operator=(ORXFiber const&) = delete;

    int getWorkerType() const override { return WORKER_FIBER; }
    // Parks the running fiber; the thread that switched it in goes on.
    bool suspend() override;
    // Has the fiber resumed on another thread (the resume pool when allowed,
    // else a thread of its own); the reference taken by whoever queued the
    // fiber is dropped after the resume. false when no thread can be had:
    // nothing was done and the caller keeps the fiber and its reference.
    bool restore() override;
    // Switches into the fiber on the calling thread once it has parked. A
    // fiber that resumes itself while it runs makes its next suspend return
    // at once.
    bool resume() override;
    void setState(eRunState state) override { m_runState = state; }
    void setWaitObject(IMutex* waitObject) override { m_pWaitObj = waitObject; }

    // Starts the fiber with fn(data) on a stack of the class-wide size and
    // switches into it; returns once it parks. false when no context was made.
    bool _run(StartFunc fn, void* data);
    bool _run(unsigned commitSize, unsigned stackSize, StartFunc fn, void* data);
    // Runs work(data) in the fiber: a started fiber must be parked in its
    // pool's loop; a fiber that was never started runs the work as its one
    // job and then finishes for good.
    void run(WorkFunc work, void* data);
    // Switches into the fiber on the calling thread (without the run lock).
    void _resume();
    // Marks the fiber done and parks it for good.
    void complete();
    void reinit();
    // Makes sure the stack is n bytes (mapped readable, writable, executable).
    void checkStack(unsigned n);
    // Puts the fiber, with one reference, into slot 5.
    void markTLS();
    void clearTLS();

    bool isException() const { return m_bException; }
    StartFunc getStartFunc() const { return m_startFunc; }
    WorkFunc getWorkFunc() const { return m_workFunc; }
    void* getWorkData() const { return m_workData; }
    void clearWork() {
        m_workFunc = nullptr;
        m_workData = nullptr;
    }
    bool isStarted() const { return m_started; }
    bool isDone() const { return m_done; }
    void markDone() { m_done = true; }
    unsigned getReuseCount() const { return m_reuseCount; }
    eRunState getState() const { return m_runState; }
    IMutex* getWaitObject() const { return m_pWaitObj; }
    unsigned long getCurrentThreadID() const { return m_currentThreadID; }
    unsigned long getLastThreadID() const { return m_lastThreadID; }
    char* getStack() const { return m_stack; }
    unsigned getStackSize() const { return m_stackSize; }
    int getSuspendCount() const { return m_suspendCount.get(); }
    int getResumeCount() const { return m_resumeCount.get(); }
    // The pool that started the fiber (null: none); the fiber keeps it alive.
    NBObject* getPool() const { return m_pool.Ptr(); }
    void setPool(NBObject* pool) { m_pool.assign(pool); }

    // Release callback of slot 5: drops one reference (nothing for null).
    static void __destroyContext(void* fiber);
    // Thread routine: resumes the fiber, then drops one reference on it.
    static int launchResume(void* fiber);
    static void fiberStart(void* pack);
    static void fiberStart64(int high, int low);
    // Fibers alive in the process.
    static int getLivingCount();

    static unsigned s_uStackSize;
    static unsigned s_uCommitSize;
    static ORXFiberPool* s_pFiberPool;
    static NBThreadPool* s_pFiberResumePool;
    // A non-zero count allows the resume pool.
    static NBInterlockedCounter* s_pCanResumeFibers;

private:
    static void launchWorkOnce(void* fiber);
    bool threadStyle() const { return m_bException; }
    void threadStyleSuspend();
    void threadStyleResume();
    void switchIn();
    void switchOut(bool forGood);
    void unmapStack();

    NBThreadOnlyMutex m_runLock;
    NBConditionSignal m_threadStyleCond;
    bool m_resumed;
    ucontext_t* m_callerContext;
    ucontext_t* m_fiberContext;
    char* m_stack;
    unsigned m_stackSize;
    bool m_done;
    bool m_bException;
    bool m_started;
    // Parked for good: never switched into again.
    bool m_finished;
    // Set by a resume that reached the fiber while it ran.
    bool m_pendingResume;
    unsigned long m_currentThreadID;
    unsigned long m_lastThreadID;
    IMutex* m_pWaitObj;
    StartFunc m_startFunc;
    WorkFunc m_workFunc;
    void* m_workData;
    unsigned m_reuseCount;
    eRunState m_runState;
    NBInterlockedCounter m_suspendCount;
    NBInterlockedCounter m_resumeCount;
    NBPtr<NBObject> m_pool;
    // Sanitizer bookkeeping of the stack the fiber switches back to.
    void* m_fakeStack;
    void const* m_callerStackBottom;
    size_t m_callerStackSize;
    // ThreadSanitizer's record of the fiber, and of whatever switched into it.
    [[maybe_unused]] void* m_tsanFiber;
    [[maybe_unused]] void* m_tsanCaller;
};

class ORXFiberPtr : public NBPtr<ORXFiber, NBObject> {
public:
    // A fiber from ORXFiber::s_pFiberPool when it is set, else a new,
    // unstarted fiber.
    ORXFiberPtr();
    ORXFiberPtr(ORXFiber* fiber) : NBPtr<ORXFiber, NBObject>(fiber) {}
    ORXFiberPtr(ORXFiberPtr const& other) : NBPtr<ORXFiber, NBObject>(other) {}
    ORXFiberPtr& operator=(ORXFiberPtr const& other) {
        NBPtr<ORXFiber, NBObject>::operator=(other);
        return *this;
    }
};
