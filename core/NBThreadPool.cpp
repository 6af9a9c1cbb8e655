#include "core/NBThreadPool.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

#include "core/NBAssert.h"
#include "core/NBAutoLock.h"
#include "core/NBConditionSignal.h"
#include "core/NBException.h"
#include "core/NBQueue.h"
#include "core/NBThreads.h"
#include "core/ORXFiber.h"

namespace {

unsigned const kDefaultIdleTimeoutMillis = 600000;
unsigned const kDestructorBudgetMillis = 30000;
unsigned const kMillisPerSecond = 1000;

// Runs one job and deletes it. A job's NBThrowable ends the job, not the pool
// thread: a thread leaving through an exception would never count itself out.
void launchThreadRun(void* data) {
    std::unique_ptr<NBThreadPoolHandler> handler(static_cast<NBThreadPoolHandler*>(data));
    try {
        handler->run();
    } catch (NBThrowable const&) {
    }
}

}  // namespace

QueueFiber::~QueueFiber() {
    if (m_fiber != nullptr && nbCreateThread(0, &ORXFiber::launchResume, m_fiber, 0) == 0) {
        ORXFiber::launchResume(m_fiber);
    }
}

void QueueFiber::run() {
    ORXFiber* const fiber = releaseFiber();
    if (fiber != nullptr) {
        fiber->resume();
        fiber->_release();
    }
}

ORXFiber* QueueFiber::releaseFiber() {
    ORXFiber* const fiber = m_fiber;
    m_fiber = nullptr;
    return fiber;
}

// The pool's state, shared by the pool object and its threads: each thread
// holds a reference until it has left, so the state outlives a pool object
// destroyed while a long job still runs.
class NBThreadPoolCore : public NBObject {
public:
    NBThreadPoolCore(int staticThreads, int maxThreads, unsigned idleTimeoutMs, bool blockWhenFull, bool fiberize)
        : m_staticThreads(staticThreads),
          m_maxThreads(maxThreads),
          m_working(0),
          m_producersWaiting(0),
          m_maxQueueSize(-1),
          m_idleTimeoutMs(idleTimeoutMs == 0 ? kDefaultIdleTimeoutMillis : idleTimeoutMs),
          m_blockWhenFull(blockWhenFull),
          m_shuttingDown(false),
          m_shutDown(false),
          m_fiberize(fiberize),
          m_queueLock(true) {}

    ~NBThreadPoolCore() override { deleteJobs(takeQueuedJobs()); }

    int init();
    bool addWork(NBThreadPoolHandler* handler);
    bool destroy(bool waitForQueue, unsigned timeoutMs);
    // In a forked child: the state the child's pool goes on with.
    NBThreadPoolCore* forkedCopy();

    static int staticThreadEntry(void* core);
    static int dynamicThreadEntry(void* core);

    void lockQueue() { m_queueLock.lockMutex(); }
    void unlockQueue() { m_queueLock.unlockMutex(); }

    int m_staticThreads;
    int m_maxThreads;
    NBInterlockedCounter m_poolSize;
    int m_working;
    int m_producersWaiting;
    int m_maxQueueSize;
    unsigned m_idleTimeoutMs;
    bool m_blockWhenFull;
    bool m_shuttingDown;
    bool m_shutDown;
    bool m_fiberize;
    mutable NBThreadOnlyMutex m_queueLock;
    NBConditionSignal m_notEmpty;
    NBConditionSignal m_notFull;
    NBConditionSignal m_empty;
    // Signalled by every thread that leaves, for destroy's wait.
    NBConditionSignal m_threadLeft;
    NBQueue<NBThreadPoolHandler*> m_queue;
    std::map<unsigned long, unsigned long> m_threads;
    // The parent's state this one replaced in a forked child; kept
    // reachable through it.
    NBThreadPoolCore* m_forkedFrom = nullptr;

private:
    void threadLoop(bool dynamic);
    bool startThread(NBThreadFunc entry);
    bool addDynamicThread();
    void leavePool();
    void waitForWork();
    int waitForWorkTimed();
    void waitForQueueNotFull();
    NBThreadPoolHandler* getWork();
    void runJob(NBThreadPoolHandler* handler);
    bool isPoolThread() const { return m_threads.count(nbGetThreadID()) != 0; }
    bool queueFull() const { return m_maxQueueSize >= 0 && m_queue.size() >= m_maxQueueSize; }
    NBQueue<NBThreadPoolHandler*> takeQueuedJobs();
    static void deleteJobs(NBQueue<NBThreadPoolHandler*> const& jobs);
};

int NBThreadPoolCore::init() {
    if (m_staticThreads <= 0 && m_maxThreads <= 0) {
        return m_maxThreads;
    }
    m_maxThreads = std::max(std::max(m_maxThreads, 1), m_staticThreads);
    NBAutoLock lock(m_queueLock);
    for (int i = 0; i < m_staticThreads; ++i) {
        startThread(&NBThreadPoolCore::staticThreadEntry);
    }
    return m_staticThreads;
}

// Called under the queue lock, so a thread that leaves at once still finds
// itself in the map.
bool NBThreadPoolCore::startThread(NBThreadFunc entry) {
    _use();
    unsigned long const id = nbCreateThread(0, entry, this, 0);
    if (id == 0) {
        _release();
        return false;
    }
    m_poolSize.increment();
    m_threads[id] = id;
    return true;
}

bool NBThreadPoolCore::addWork(NBThreadPoolHandler* handler) {
    if (m_maxThreads <= 0) {
        {
            NBAutoLock lock(m_queueLock);
            if (m_shuttingDown || m_shutDown) {
                return false;
            }
        }
        launchThreadRun(handler);
        return true;
    }
    NBAutoLock lock(m_queueLock);
    if (m_shuttingDown || m_shutDown) {
        return false;
    }
    if (queueFull()) {
        if (!m_blockWhenFull) {
            return false;
        }
        if (!isPoolThread()) {
            while (queueFull() && !m_shuttingDown && !m_shutDown) {
                waitForQueueNotFull();
            }
            if (m_shuttingDown || m_shutDown) {
                return false;
            }
        }
    }
    // A pool without static threads (or whose idle threads have all left)
    // would otherwise never take the job: only pool threads add threads. The
    // new thread looks at the queue only once this call lets the lock go.
    // When no thread can be started the job is refused: taken, it would wait
    // unrun until the shutdown while its caller counts on it being under way.
    if (m_poolSize.get() == 0 && !startThread(&NBThreadPoolCore::dynamicThreadEntry)) {
        return false;
    }
    m_queue.push(handler);
    if (m_working < m_poolSize.get() || m_queue.size() == 1) {
        m_notEmpty.signalCondition();
    }
    return true;
}

void NBThreadPoolCore::waitForWork() {
    if (m_producersWaiting > 0) {
        m_notFull.signalCondition();
    }
    m_notEmpty.waitForCondition(m_queueLock);
}

int NBThreadPoolCore::waitForWorkTimed() {
    if (m_producersWaiting > 0) {
        m_notFull.signalCondition();
    }
    return m_notEmpty.waitForCondition(m_queueLock, static_cast<int>(m_idleTimeoutMs));
}

void NBThreadPoolCore::waitForQueueNotFull() {
    ++m_producersWaiting;
    m_notFull.waitForCondition(m_queueLock);
    --m_producersWaiting;
}

NBThreadPoolHandler* NBThreadPoolCore::getWork() {
    NBThreadPoolHandler* const handler = m_queue.top();
    m_queue.pop();
    return handler;
}

bool NBThreadPoolCore::addDynamicThread() {
    if (m_working == m_poolSize.get() && m_poolSize.get() < m_maxThreads && !m_queue.empty()) {
        return startThread(&NBThreadPoolCore::dynamicThreadEntry);
    }
    return false;
}

void NBThreadPoolCore::runJob(NBThreadPoolHandler* handler) {
    if (m_fiberize && NBThread::s_bUseFibers) {
        ORXFiberPtr fiber;
        if (fiber) {
            fiber->run(&launchThreadRun, handler);
            return;
        }
    }
    launchThreadRun(handler);
}

void NBThreadPoolCore::threadLoop(bool dynamic) {
    bool ranJob = false;
    for (;;) {
        lockQueue();
        if (ranJob) {
            --m_working;
        }
        if (dynamic) {
            int waitResult = NBConditionSignal::WAIT_SIGNALLED;
            while (m_queue.empty() && !m_shutDown && waitResult == NBConditionSignal::WAIT_SIGNALLED) {
                waitResult = waitForWorkTimed();
            }
            // Idle for the whole time-out; work that came in just then is
            // still taken rather than left to threads that may all be busy.
            // The thread leaves the pool's size under the same lock as the
            // decision: work added right after sees it gone and starts another.
            if (m_queue.empty() && !m_shutDown) {
                leavePool();
                unlockQueue();
                _release();
                return;
            }
        } else {
            while (m_queue.empty() && !m_shutDown) {
                waitForWork();
            }
        }
        if (m_shutDown) {
            break;
        }
        NBThreadPoolHandler* const handler = getWork();
        bool const roomAgain = m_maxQueueSize >= 0 && m_queue.size() == m_maxQueueSize - 1;
        if (m_blockWhenFull && (roomAgain || (!dynamic && m_producersWaiting > 0))) {
            m_notFull.signalCondition();
        }
        if (m_queue.empty()) {
            m_empty.signalCondition();
        }
        ++m_working;
        addDynamicThread();
        unlockQueue();
        runJob(handler);
        ranJob = true;
    }
    leavePool();
    unlockQueue();
    m_notEmpty.signalCondition();
    // The last thing a pool thread does: after it the shared state may go.
    _release();
}

// Under the queue lock.
void NBThreadPoolCore::leavePool() {
    m_threads.erase(nbGetThreadID());
    m_poolSize.decrement();
    m_threadLeft.broadcastCondition();
    // destroy may wait for a queue that no thread is left to drain.
    m_empty.signalCondition();
}

int NBThreadPoolCore::staticThreadEntry(void* core) {
    static_cast<NBThreadPoolCore*>(core)->threadLoop(false);
    return 0;
}

int NBThreadPoolCore::dynamicThreadEntry(void* core) {
    static_cast<NBThreadPoolCore*>(core)->threadLoop(true);
    return 0;
}

NBQueue<NBThreadPoolHandler*> NBThreadPoolCore::takeQueuedJobs() {
    NBAutoLock lock(m_queueLock);
    NBQueue<NBThreadPoolHandler*> jobs;
    jobs.splice(jobs.end(), m_queue);
    return jobs;
}

void NBThreadPoolCore::deleteJobs(NBQueue<NBThreadPoolHandler*> const& jobs) {
    for (NBThreadPoolHandler* job : jobs) {
        delete job;
    }
}

bool NBThreadPoolCore::destroy(bool waitForQueue, unsigned timeoutMs) {
    if (m_maxThreads <= 0) {
        NBAutoLock lock(m_queueLock);
        m_shuttingDown = true;
        m_shutDown = true;
        return m_poolSize.get() == 0;
    }
    lockQueue();
    if (m_shuttingDown || m_shutDown) {
        unlockQueue();
        return false;
    }
    m_shuttingDown = true;
    // A job may shut down its own pool: its thread stays in the pool until
    // the job returns, so it can neither drain the queue nor leave meanwhile.
    int const caller = isPoolThread() ? 1 : 0;
    if (waitForQueue) {
        while (!m_queue.empty() && m_poolSize.get() > caller) {
            m_empty.waitForCondition(m_queueLock);
        }
    }
    m_shutDown = true;
    unlockQueue();
    m_notFull.broadcastCondition();
    m_notEmpty.broadcastCondition();

    unsigned const budgetSeconds = timeoutMs / kMillisPerSecond + (timeoutMs % kMillisPerSecond != 0 ? 1 : 0);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(budgetSeconds);
    lockQueue();
    m_threadLeft.waitWhile(m_queueLock, deadline, [this, caller] { return m_poolSize.get() > caller; });
    unlockQueue();
    // Deleted outside the lock: a job's destructor may do real work (an
    // unrun fiber resume starts a thread).
    deleteJobs(takeQueuedJobs());
    return m_poolSize.get() == 0;
}

// This state's threads, and the jobs queued for them, are the parent's: it is
// kept as it is, never deleted (that would run or answer those jobs), and
// stays reachable for leak checkers from the copy. Its lock is not taken: a
// thread of the parent may have held it at the fork, and none of them is
// here to let it go.
NBThreadPoolCore* NBThreadPoolCore::forkedCopy() {
    auto* const copy = new NBThreadPoolCore(m_staticThreads, m_maxThreads, m_idleTimeoutMs, m_blockWhenFull, m_fiberize);
    copy->m_forkedFrom = this;
    copy->_use();
    copy->m_maxQueueSize = m_maxQueueSize;
    copy->m_shuttingDown = m_shuttingDown || m_shutDown;
    copy->m_shutDown = copy->m_shuttingDown;
    // No thread is started yet: work that comes starts one (a pool without
    // threads does), and a child that only shuts the pool down starts none.
    return copy;
}

NBThreadPool::NBThreadPool(int staticThreads, int maxThreads, int, unsigned idleTimeoutMs, bool blockWhenFull,
                           bool fiberize)
    : m_core(new NBThreadPoolCore(staticThreads, maxThreads, idleTimeoutMs, blockWhenFull, fiberize)) {
    m_core.load()->_use();
    init();
}

NBThreadPool::~NBThreadPool() {
    if (!isShutdown()) {
        orx::util::assertFailed("util/NBThreadPool", 86);
        destroy(true, kDestructorBudgetMillis);
    }
    core()->_release();
}

NBThreadPoolCore* NBThreadPool::core() const {
    m_owner.takeOver([this] { m_core = m_core.load()->forkedCopy(); });
    return m_core;
}

int NBThreadPool::init() {
    return core()->init();
}

bool NBThreadPool::addWork(NBThreadPoolHandler* handler) {
    return core()->addWork(handler);
}

bool NBThreadPool::destroy(bool waitForQueue, unsigned timeoutMs) {
    return core()->destroy(waitForQueue, timeoutMs);
}

int NBThreadPool::getQueueSize() const {
    NBThreadPoolCore* const state = core();
    NBAutoLock lock(state->m_queueLock);
    return state->m_queue.size();
}

int NBThreadPool::getMaxQueueSize() const {
    return core()->m_maxQueueSize;
}

bool NBThreadPool::blockWhenFull() const {
    return core()->m_blockWhenFull;
}

int NBThreadPool::getMaxThreads() const {
    return core()->m_maxThreads;
}

int NBThreadPool::getNumWorking() const {
    NBThreadPoolCore* const state = core();
    NBAutoLock lock(state->m_queueLock);
    return state->m_working;
}

int NBThreadPool::getNumWaiting() const {
    NBThreadPoolCore* const state = core();
    NBAutoLock lock(state->m_queueLock);
    return state->m_producersWaiting;
}

bool NBThreadPool::isShutdown() const {
    NBThreadPoolCore* const state = core();
    NBAutoLock lock(state->m_queueLock);
    return state->m_shutDown;
}

bool NBThreadPool::getFiberize() const {
    return core()->m_fiberize;
}

int NBThreadPool::getCurrentThreadPoolSize() const {
    return core()->m_poolSize.get();
}

void* NBThreadPool::getThreadGroup() const {
    return core();
}
