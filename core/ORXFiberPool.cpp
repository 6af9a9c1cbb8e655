#include "core/ORXFiberPool.h"

#include <atomic>
#include <chrono>
#include <list>

#include "core/NBAutoLock.h"
#include "core/NBConditionSignal.h"

namespace {

int const kGCMinFree = 10;
int const kGCFreePerActive = 4;
int const kStopWaitMillis = 10000;

}  // namespace

// The state that the pool object and its fibers share. Every fiber the pool
// starts holds a reference, so a fiber that finishes its work after the pool
// object is gone still finds it.
class ORXFiberPoolCore : public NBObject {
public:
    explicit ORXFiberPoolCore(unsigned maxFibers) : m_stopped(false), m_orphaned(false), m_mutex(false), m_maxFibers(maxFibers) {}

    ORXFiberPtr acquire();
    void release(ORXFiber* fiber);
    void run();
    void doGC();
    bool stop();
    // The pool object goes: free fibers are handed out for dropping, and
    // fibers that come back later are no longer kept.
    std::list<ORXFiberPtr> orphan();

    // Lock-free: a new fiber asks this while acquire, on the same thread,
    // still holds the pool's mutex.
    bool isStopped() const { return m_stopped.load(); }

    static void launchPoolRun(void* core) { static_cast<ORXFiberPoolCore*>(core)->run(); }

    NBInterlockedCounter m_freeCount;
    NBInterlockedCounter m_activeCount;

private:
    // Written under m_mutex.
    std::atomic<bool> m_stopped;
    bool m_orphaned;
    // Not counted: a new fiber starts and parks while acquire holds it, and a
    // fiber must not park while its thread holds a counting lock.
    NBThreadOnlyMutex m_mutex;
    NBConditionSignal m_fiberReturned;
    std::list<ORXFiberPtr> m_free;
    unsigned m_maxFibers;
};

ORXFiberPtr ORXFiberPoolCore::acquire() {
    NBAutoLock lock(m_mutex);
    ORXFiberPtr fiber(nullptr);
    if (m_stopped) {
        return fiber;
    }
    if (m_free.empty()) {
        if (ORXFiber::getLivingCount() < static_cast<int>(m_maxFibers)) {
            ORXFiberPtr fresh(new ORXFiber());
            fresh->setPool(this);
            if (fresh->_run(&ORXFiberPoolCore::launchPoolRun, this)) {
                fiber = fresh;
            } else {
                fresh->setPool(nullptr);
            }
        }
    } else {
        fiber = m_free.front();
        m_free.pop_front();
        m_freeCount.decrement();
    }
    if (fiber) {
        m_activeCount.increment();
    }
    return fiber;
}

void ORXFiberPoolCore::release(ORXFiber* fiber) {
    if (fiber == nullptr) {
        return;
    }
    NBAutoLock lock(m_mutex);
    fiber->reinit();
    if (!m_orphaned) {
        m_free.push_back(ORXFiberPtr(fiber));
        m_freeCount.increment();
    }
    m_activeCount.decrement();
    m_fiberReturned.broadcastCondition();
}

void ORXFiberPoolCore::run() {
    ORXFiber* const self = _ORXBaseFiber_::getCurrentFiber();
    if (self == nullptr) {
        return;
    }
    while (!isStopped()) {
        self->suspend();
        ORXFiber::WorkFunc const work = self->getWorkFunc();
        if (work != nullptr) {
            void* const data = self->getWorkData();
            // A stray resume of a parked pool fiber must not run the old job again.
            self->clearWork();
            try {
                work(data);
            } catch (ORXFiberRunEnd const&) {
            }
        }
        release(self);
    }
    self->complete();
}

void ORXFiberPoolCore::doGC() {
    NBAutoLock lock(m_mutex);
    int const target = kGCFreePerActive * m_activeCount.get();
    if (m_freeCount.get() <= kGCMinFree || target >= m_freeCount.get()) {
        return;
    }
    while (m_freeCount.get() > target && !m_free.empty()) {
        m_free.front()->markDone();
        m_free.pop_front();
        m_freeCount.decrement();
    }
}

bool ORXFiberPoolCore::stop() {
    NBAutoLock lock(m_mutex);
    if (m_stopped) {
        return true;
    }
    m_stopped = true;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMillis);
    m_fiberReturned.waitWhile(m_mutex, deadline, [this] { return m_activeCount.get() > 0; });
    return false;
}

std::list<ORXFiberPtr> ORXFiberPoolCore::orphan() {
    NBAutoLock lock(m_mutex);
    m_orphaned = true;
    std::list<ORXFiberPtr> dropped;
    dropped.swap(m_free);
    while (m_freeCount.get() > 0) {
        m_freeCount.decrement();
    }
    return dropped;
}

ORXFiberPool::ORXFiberPool(unsigned maxFibers) : m_core(new ORXFiberPoolCore(maxFibers)) {
    m_core->_use();
}

ORXFiberPool::~ORXFiberPool() {
    stop();
    // Dropped outside the pool's mutex: each fiber lets go of the shared
    // state as it is destroyed.
    std::list<ORXFiberPtr> dropped = m_core->orphan();
    for (ORXFiberPtr const& fiber : dropped) {
        fiber->markDone();
    }
    dropped.clear();
    m_core->_release();
}

ORXFiberPtr ORXFiberPool::acquire() {
    return m_core->acquire();
}

void ORXFiberPool::release(ORXFiber* fiber) {
    m_core->release(fiber);
}

void ORXFiberPool::doGC() {
    m_core->doGC();
}

bool ORXFiberPool::stop() {
    return m_core->stop();
}

int ORXFiberPool::getFreeCount() const {
    return m_core->m_freeCount.get();
}

int ORXFiberPool::getActiveCount() const {
    return m_core->m_activeCount.get();
}

bool ORXFiberPool::isStopped() const {
    return m_core->isStopped();
}
