/*
 * Runs work on its own mmap'd stack through ucontext switching: _run builds the context with a
 * pack naming the fiber and switches in, the work parks with suspend, and resume or restore
 * continue it later, possibly from another thread. While a fiber runs, slot SLOT_CURRENT_FIBER
 * holds it with a reference; the slot is set before each switch in and cleared after each switch
 * back, and OuterFiberStash saves any enclosing fiber around that. When threadStyle() is true,
 * suspend and resume wait on and signal a condition instead of switching. Sanitizer hooks bracket
 * every switch. The start routine always ends by calling complete(), which parks the fiber for
 * good.
 */
#include "core/ORXFiber.h"

#include <sys/mman.h>

#include <cstdint>

#include "core/NBAssert.h"
#include "core/NBAutoLock.h"
#include "core/NBStopAssert.h"
#include "core/NBThreadPool.h"
#include "core/TLS.h"
#include "core/NBThreads.h"
#include "core/ORXFiberPool.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORX_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORX_FIBER_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define ORX_FIBER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORX_FIBER_TSAN 1
#endif
#endif

#ifdef ORX_FIBER_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef ORX_FIBER_TSAN
#include <sanitizer/tsan_interface.h>
#endif

// 262144 bytes is a 256 KiB stack per fiber by default.
unsigned ORXFiber::s_uStackSize = 262144;
unsigned ORXFiber::s_uCommitSize = 4096;
ORXFiberPool* ORXFiber::s_pFiberPool = nullptr;
NBThreadPool* ORXFiber::s_pFiberResumePool = nullptr;
// restore queues a resume on s_pFiberResumePool only while this counter is nonzero.
NBInterlockedCounter* ORXFiber::s_pCanResumeFibers = nullptr;

namespace {

// Incremented by each constructor and decremented by each destructor; getLivingCount reports it.
NBInterlockedCounter g_livingFibers;

// A fiber switched into from inside another fiber (a job of a fiberized pool
// that completes a request, say) takes over slot 5 while it runs; the outer
// fiber gets the slot back when the inner one parks.
class OuterFiberStash {
public:
    // The stash takes its own reference so the outer fiber survives while its slot is empty. In
    // the destructor, markTLS takes a new reference for the slot before the stash's reference is
    // dropped.
    OuterFiberStash() : m_outer(_ORXBaseFiber_::getCurrentFiber()) {
        if (m_outer != nullptr) {
            m_outer->_use();
            m_outer->clearTLS();
        }
    }
    ~OuterFiberStash() {
        if (m_outer != nullptr) {
            m_outer->markTLS();
            m_outer->_release();
        }
    }
    OuterFiberStash(OuterFiberStash const&) = delete;
    OuterFiberStash& operator=(OuterFiberStash const&) = delete;

private:
    ORXFiber* m_outer;
};

}  // namespace

// Returns the fiber context, or null when either buffer is missing or getcontext fails. uc_link
// points at the caller context, which is where a plain return from the start routine would go.
void* _ORXBaseFiber_::createFiber(unsigned, unsigned stackSize, void* pack, void* callerContext, void* fiberContext,
                                  char* stack) {
    if (fiberContext == nullptr || stack == nullptr) {
        return nullptr;
    }
    ucontext_t* context = static_cast<ucontext_t*>(fiberContext);
    if (getcontext(context) != 0) {
        return nullptr;
    }
    context->uc_link = static_cast<ucontext_t*>(callerContext);
    context->uc_stack.ss_sp = stack;
    context->uc_stack.ss_size = stackSize;
    std::uintptr_t const address = reinterpret_cast<std::uintptr_t>(pack);
    // makecontext passes only int arguments, so the 64-bit pack address goes as two 32-bit halves:
    // 0x00007f0012345678 becomes 0x7f00 and 0x12345678, which fiberStart64 joins again.
    int const high = static_cast<int>(static_cast<std::uint32_t>(address >> 32));
    int const low = static_cast<int>(static_cast<std::uint32_t>(address));
    makecontext(context, reinterpret_cast<void (*)()>(&ORXFiber::fiberStart64), 2, high, low);
    return fiberContext;
}

void _ORXBaseFiber_::suspend(void* callerContext, void* fiberContext) {
    if (callerContext == nullptr || fiberContext == nullptr) {
        NB_STOP_ASSERT(0);
    }
    // Saves the fiber's registers and jumps to the caller; the call returns only when something
    // later swaps back into the fiber context.
    swapcontext(static_cast<ucontext_t*>(fiberContext), static_cast<ucontext_t*>(callerContext));
}

void _ORXBaseFiber_::resume(void* callerContext, void* fiberContext) {
    if (callerContext == nullptr || fiberContext == nullptr) {
        NB_STOP_ASSERT(0);
    }
    swapcontext(static_cast<ucontext_t*>(callerContext), static_cast<ucontext_t*>(fiberContext));
}

ORXFiber* _ORXBaseFiber_::getCurrentFiber() {
    return static_cast<ORXFiber*>(nbGetThreadSpecific(ORXFiber::SLOT_CURRENT_FIBER));
}

ORXFiber::ORXFiber()
    : m_runLock(false),
      m_resumed(false),
      m_callerContext(new ucontext_t()),
      m_fiberContext(new ucontext_t()),
      m_stack(nullptr),
      m_stackSize(0),
      m_done(false),
      m_bException(false),
      m_started(false),
      m_finished(false),
      m_pendingResume(false),
      m_currentThreadID(0),
      m_lastThreadID(0),
      m_pWaitObj(nullptr),
      m_startFunc(nullptr),
      m_workFunc(nullptr),
      m_workData(nullptr),
      m_reuseCount(0),
      m_runState(STATE_IDLE),
      m_fakeStack(nullptr),
      m_callerStackBottom(nullptr),
      m_callerStackSize(0),
      m_tsanFiber(nullptr),
      m_tsanCaller(nullptr) {
    g_livingFibers.increment();
}

ORXFiber::~ORXFiber() {
    NB_STOP_ASSERT(!m_pWaitObj);
    unmapStack();
#ifdef ORX_FIBER_TSAN
    if (m_tsanFiber != nullptr) {
        __tsan_destroy_fiber(m_tsanFiber);
    }
#endif
    delete m_callerContext;
    delete m_fiberContext;
    g_livingFibers.decrement();
}

int ORXFiber::getLivingCount() {
    return g_livingFibers.get();
}

void ORXFiber::checkStack(unsigned n) {
    // A stack of the same size is reused as it stands; any other size replaces the mapping, and a
    // failed mmap stops the process.
    if (m_stackSize == n) {
        return;
    }
    unmapStack();
    void* stack = mmap(nullptr, n, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) {
        NB_STOP_ASSERT(0);
    }
    m_stack = static_cast<char*>(stack);
    m_stackSize = n;
}

void ORXFiber::unmapStack() {
    if (m_stack == nullptr) {
        return;
    }
#ifdef ORX_FIBER_ASAN
    // Frames left on a parked stack keep their red zones poisoned; a later
    // mapping at the same address must not inherit them.
    __asan_unpoison_memory_region(m_stack, m_stackSize);
#endif
    munmap(m_stack, m_stackSize);
    m_stack = nullptr;
    m_stackSize = 0;
}

void ORXFiber::markTLS() {
    // The slot must be empty first, which is why _run and _resume build OuterFiberStash before
    // this call. The reference taken here is released by __destroyContext when the slot's
    // callbacks run.
    NB_STOP_ASSERT(_ORXBaseFiber_::getCurrentFiber() == nullptr);
    _use();
    nbSetThreadSpecific(SLOT_CURRENT_FIBER, this, &ORXFiber::__destroyContext);
}

void ORXFiber::clearTLS() {
    nbSetThreadSpecific(SLOT_CURRENT_FIBER, nullptr, nullptr);
}

void ORXFiber::__destroyContext(void* fiber) {
    if (fiber != nullptr) {
        static_cast<ORXFiber*>(fiber)->_release();
    }
}

void ORXFiber::switchIn() {
#ifdef ORX_FIBER_ASAN
    void* fakeStack = nullptr;
    // The fake-stack handle is a local because this side of the switch ends on this same frame
    // once the fiber parks or completes.
    __sanitizer_start_switch_fiber(&fakeStack, m_stack, m_stackSize);
#endif
#ifdef ORX_FIBER_TSAN
    // Without this ThreadSanitizer takes the fiber's frames for the thread's
    // own, and its shadow stack unwinds into garbage.
    if (m_tsanFiber == nullptr) {
        m_tsanFiber = __tsan_create_fiber(0);
    }
    m_tsanCaller = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(m_tsanFiber, 0);
#endif
    _ORXBaseFiber_::resume(m_callerContext, m_fiberContext);
#ifdef ORX_FIBER_ASAN
    __sanitizer_finish_switch_fiber(fakeStack, nullptr, nullptr);
#endif
}

void ORXFiber::switchOut(bool forGood) {
#ifdef ORX_FIBER_ASAN
    // Passing null when parking for good lets ASan drop the fiber's fake frames. The caller's
    // stack bounds are refreshed at every switch in, because a parked fiber can be resumed on
    // another thread.
    __sanitizer_start_switch_fiber(forGood ? nullptr : &m_fakeStack, m_callerStackBottom, m_callerStackSize);
#else
    (void)forGood;
#endif
#ifdef ORX_FIBER_TSAN
    __tsan_switch_to_fiber(m_tsanCaller, 0);
#endif
    _ORXBaseFiber_::suspend(m_callerContext, m_fiberContext);
#ifdef ORX_FIBER_ASAN
    __sanitizer_finish_switch_fiber(m_fakeStack, &m_callerStackBottom, &m_callerStackSize);
#endif
}

bool ORXFiber::_run(StartFunc fn, void* data) {
    return _run(s_uCommitSize, s_uStackSize, fn, data);
}

bool ORXFiber::_run(unsigned commitSize, unsigned stackSize, StartFunc fn, void* data) {
    // run() calls this while already holding m_runLock, so the lock is taken twice on one thread
    // there; it stays held until the fiber parks.
    NBAutoLock lock(m_runLock);
    // A started fiber still has frames on its stack; starting it again would
    // abandon them.
    if (m_started) {
        return false;
    }
    checkStack(stackSize);
    // Must come before markTLS, which asserts that the slot is empty.
    OuterFiberStash outer;
    m_currentThreadID = nbGetThreadID();
    markTLS();
    m_runState = STATE_RUNNING;
    m_startFunc = fn;
    // The pack lives in this frame, which stays intact while the fiber runs up to its first park.
    ORXFiberPack pack = {this, data};
    void* const context =
        _ORXBaseFiber_::createFiber(commitSize, stackSize, &pack, m_callerContext, m_fiberContext, m_stack);
    if (context != nullptr) {
        m_started = true;
        switchIn();
    }
    m_lastThreadID = m_currentThreadID;
    m_currentThreadID = 0;
    clearTLS();
    return context != nullptr;
}

void ORXFiber::run(WorkFunc work, void* data) {
    NBAutoLock lock(m_runLock);
    m_workFunc = work;
    m_workData = data;
    if (!m_started) {
        // launchWorkOnce reads m_workFunc only once, at start; on a started fiber a new work
        // function is stored and the fiber just continues from its park.
        _run(s_uCommitSize, s_uStackSize, &ORXFiber::launchWorkOnce, this);
        return;
    }
    _resume();
}

void ORXFiber::launchWorkOnce(void* data) {
    ORXFiber* fiber = static_cast<ORXFiber*>(data);
    WorkFunc const work = fiber->m_workFunc;
    if (work != nullptr) {
        work(fiber->m_workData);
    }
}

void ORXFiber::_resume() {
    // Counted even when the fiber is finished or not yet started and nothing runs.
    m_resumeCount.increment();
    if (threadStyle()) {
        threadStyleResume();
        return;
    }
    // A fiber that has finished for good has no context left to run.
    if (m_finished || !m_started) {
        return;
    }
    OuterFiberStash outer;
    m_currentThreadID = nbGetThreadID();
    markTLS();
    m_runState = STATE_RUNNING;
    switchIn();
    m_lastThreadID = m_currentThreadID;
    m_currentThreadID = 0;
    clearTLS();
}

bool ORXFiber::resume() {
    // Checked before taking the lock, since the running fiber's own thread already holds m_runLock
    // from its switch in.
    if (_ORXBaseFiber_::getCurrentFiber() == this) {
        // Resumed by its own work before it parked (a pool that runs jobs
        // inline, say): the coming suspend must not wait.
        m_pendingResume = true;
        return true;
    }
    NBAutoLock lock(m_runLock);
    _resume();
    return true;
}

bool ORXFiber::suspend() {
    // A fiber may be resumed on another thread, so parking while it holds a counting lock trips
    // this assertion.
    if (nbGetThreadLockCount() != 0) {
        orx::util::assertFailed("util/ORXFiber", 426);
    }
    m_suspendCount.increment();
    if (threadStyle()) {
        m_runState = STATE_THREAD_SUSPENDED;
        threadStyleSuspend();
        m_runState = STATE_RUNNING;
        return true;
    }
    NB_STOP_ASSERT(_ORXBaseFiber_::getCurrentFiber() == this);
    // A resume that arrived before the park is consumed here instead of switching out.
    if (m_pendingResume) {
        m_pendingResume = false;
        return true;
    }
    switchOut(false);
    return true;
}

bool ORXFiber::restore() {
    if (threadStyle()) {
        return resume();
    }
    if (s_pCanResumeFibers != nullptr && s_pCanResumeFibers->get() != 0 && s_pFiberResumePool != nullptr) {
        QueueFiber* item = new QueueFiber(this);
        // When the pool accepts it, the queued item owns the fiber's resume; when refused, the
        // item gives the fiber back before it is deleted.
        if (s_pFiberResumePool->addWork(item)) {
            return true;
        }
        item->releaseFiber();
        delete item;
    }
    // Without a thread the fiber is not run on the caller's thread, inside
    // whatever the caller holds: the caller keeps it and tries again later.
    return nbCreateThread(0, &ORXFiber::launchResume, this, 0) != 0;
}

// Consumes one reference after the resume; the caller of restore passes that reference on with the
// fiber.
int ORXFiber::launchResume(void* data) {
    ORXFiber* fiber = static_cast<ORXFiber*>(data);
    if (fiber != nullptr) {
        fiber->resume();
        fiber->_release();
    }
    return 0;
}

void ORXFiber::complete() {
    NB_STOP_ASSERT(!m_bException);
    m_done = true;
    m_finished = true;
    // This switch never returns, because _resume refuses fibers with m_finished set.
    switchOut(true);
    // _resume never switches into a finished fiber.
    NB_STOP_ASSERT(!m_finished);
}

void ORXFiber::reinit() {
    m_currentThreadID = 0;
    m_lastThreadID = 0;
    m_runState = STATE_IDLE;
    m_pWaitObj = nullptr;
    m_bException = false;
    m_done = false;
    // m_reuseCount tells apart the runs of a fiber taken again from the pool.
    ++m_reuseCount;
}

void ORXFiber::threadStyleSuspend() {
    NBAutoLock lock(m_runLock);
    // A resume that came first leaves m_resumed set, so no wait happens; the loop also absorbs
    // spurious wakeups.
    while (!m_resumed) {
        m_threadStyleCond.waitForCondition(m_runLock);
    }
    m_resumed = false;
}

void ORXFiber::threadStyleResume() {
    NBAutoLock lock(m_runLock);
    m_resumed = true;
    m_threadStyleCond.signalCondition();
}

void ORXFiber::fiberStart64(int high, int low) {
    std::uintptr_t const address =
        (static_cast<std::uintptr_t>(static_cast<std::uint32_t>(high)) << 32) | static_cast<std::uint32_t>(low);
    fiberStart(reinterpret_cast<void*>(address));
}

void ORXFiber::fiberStart(void* data) {
    ORXFiberPack* pPack = static_cast<ORXFiberPack*>(data);
    NB_STOP_ASSERT(pPack);
    ORXFiber* pFiber = pPack->m_fiber;
    NB_STOP_ASSERT(pFiber);
#ifdef ORX_FIBER_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &pFiber->m_callerStackBottom, &pFiber->m_callerStackSize);
#endif
    // The pack lives on the starting thread's stack only until the first park.
    StartFunc const fn = pFiber->m_startFunc;
    void* const fnData = pPack->m_data;
    if (fn != nullptr) {
        // ORXFiberRunEnd thrown from the work ends it early but still reaches complete(); other
        // exceptions are not caught here.
        try {
            fn(fnData);
        } catch (ORXFiberRunEnd const&) {
        }
    }
    // Returning would leave through the link context without the sanitizer
    // bookkeeping of a switch; park for good instead.
    pFiber->complete();
}

ORXFiberPtr::ORXFiberPtr() {
    // Takes a fiber from the pool when one is configured, otherwise allocates a new one.
    if (ORXFiber::s_pFiberPool != nullptr) {
        *this = ORXFiber::s_pFiberPool->acquire();
    } else {
        assign(new ORXFiber());
    }
}
