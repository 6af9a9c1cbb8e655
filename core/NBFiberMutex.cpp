#include "core/NBFiberMutex.h"

#include <cstdint>

#include "core/NBAssert.h"
#include "core/NBAutoLock.h"
#include "core/NBStopAssert.h"
#include "core/ORXFiber.h"
#include "core/ORXThreadMutexDelegate.h"

namespace {

// Markers in the sentinels' worker fields, to recognise them in a dump.
IWorker* const kHeadMarker = reinterpret_cast<IWorker*>(static_cast<std::uintptr_t>(0xcaaaaaaaU));
IWorker* const kTailMarker = reinterpret_cast<IWorker*>(static_cast<std::uintptr_t>(0xceeeeeeeU));

}  // namespace

NBFiberMutex::NBFiberMutex() : m_lock(true), m_owner(nullptr), m_lastOwner(nullptr), m_uReentry(0) {
    m_head.m_worker = kHeadMarker;
    m_head.m_prev = nullptr;
    m_head.m_next = &m_tail;
    m_tail.m_worker = kTailMarker;
    m_tail.m_prev = &m_head;
    m_tail.m_next = nullptr;
}

NBFiberMutex::~NBFiberMutex() {}

bool NBFiberMutex::lockMutex() {
    NBAutoLock lock(m_lock);
    IWorker* const caller = ORXThreadMutexDelegate::getCurrentWorker();
    NB_STOP_ASSERT(caller);
    if (m_owner == nullptr) {
        m_owner = caller;
    } else if (m_owner == caller) {
        ++m_uReentry;
        NB_STOP_ASSERT(m_uReentry > 0);
    } else {
        suspendWorker(caller, caller->getWorkerType() == IWorker::WORKER_FIBER);
    }
    return true;
}

bool NBFiberMutex::unlockMutex() {
    IWorker* next = nullptr;
    {
        NBAutoLock lock(m_lock);
        if (m_uReentry > 0) {
            --m_uReentry;
            return true;
        }
        m_lastOwner = m_owner;
        if (m_owner != nullptr) {
            m_owner->setWaitObject(nullptr);
        }
        next = getQueuedWorker();
        m_owner = next;
    }
    // Resumed outside the inner lock: a resume that runs the next owner on
    // this very thread (a pool that runs jobs inline) must not find the lock
    // held, nor park a fiber while it is.
    if (next != nullptr && !next->restore()) {
        // No thread to resume it on: it stays first in line, and the mutex
        // is free until the next unlock tries again.
        NBAutoLock lock(m_lock);
        requeueFirst(next);
        if (m_owner == next) {
            m_owner = nullptr;
        }
    }
    return true;
}

void NBFiberMutex::SetSpinCount(int count) {
    m_lock.SetSpinCount(count);
}

IWorker* NBFiberMutex::getQueuedWorker() {
    IWorkerQueueNode* const first = m_head.m_next;
    if (first == &m_tail) {
        return nullptr;
    }
    m_head.m_next = first->m_next;
    first->m_next->m_prev = &m_head;
    first->m_next = nullptr;
    first->m_prev = nullptr;
    return first->m_worker;
}

void NBFiberMutex::requeueFirst(IWorker* worker) {
    IWorkerQueueNode& node = worker->m_queueNode;
    node.m_worker = worker;
    node.m_prev = &m_head;
    node.m_next = m_head.m_next;
    m_head.m_next->m_prev = &node;
    m_head.m_next = &node;
}

void NBFiberMutex::suspendWorker(IWorker* worker, bool isFiber) {
    IWorkerQueueNode& node = worker->m_queueNode;
    node.m_worker = worker;
    node.m_prev = m_tail.m_prev;
    node.m_next = &m_tail;
    m_tail.m_prev->m_next = &node;
    m_tail.m_prev = &node;
    // Marked before the inner lock goes: from then on an unlock may hand
    // the mutex over and resume the fiber at any moment.
    if (isFiber) {
        worker->_use();
        worker->setWaitObject(this);
        worker->setState(IWorker::STATE_MUTEX_QUEUED);
    }
    if (worker->getWorkerType() == IWorker::WORKER_FIBER) {
        ORXFiber* const fiber = dynamic_cast<ORXFiber*>(worker);
        if (fiber == nullptr || fiber->isException()) {
            orx::util::assertFailed("util/ORXThreadUtils", 191);
        }
    }
    m_lock.unlockMutex();
    worker->suspend();
    m_lock.lockMutex();
}

IWorker* NBFiberMutex::getOwner() const {
    NBAutoLock lock(m_lock);
    return m_owner;
}

IWorker* NBFiberMutex::getLastOwner() const {
    NBAutoLock lock(m_lock);
    return m_lastOwner;
}

unsigned NBFiberMutex::getReentryCount() const {
    NBAutoLock lock(m_lock);
    return m_uReentry;
}

int NBFiberMutex::getQueueLength() const {
    NBAutoLock lock(m_lock);
    int length = 0;
    for (IWorkerQueueNode const* node = m_head.m_next; node != &m_tail; node = node->m_next) {
        ++length;
    }
    return length;
}
