/*
 * Counts nested uses of an object under a guard mutex, calling activate() when the count goes from
 * zero to one and deactivate() when it falls back to zero. Guard locks the mutex for the whole of
 * each operation and unlocks it when leaving scope.
 */
#include "core/ActiveObject.h"

#include "core/IMutex.h"
#include "core/NBAssert.h"

// Holds the guard mutex for one operation, also when a hook throws.
class ActiveObject::Guard {
public:
    explicit Guard(IMutex* mutex) : m_mutex(mutex) {
        if (m_mutex) {
            m_mutex->lockMutex();
        }
    }
    ~Guard() {
        if (m_mutex) {
            m_mutex->unlockMutex();
        }
    }
    Guard(Guard const&) = delete;
    Guard& operator=(Guard const&) = delete;

private:
    IMutex* m_mutex;
};

// A null guard is reported through assertFailed, and Guard skips locking when its mutex is null.
ActiveObject::ActiveObject(IMutex* guard) : m_guard(guard) {
    if (!m_guard) {
        orx::util::assertFailed("util/NBObject", 70);
    }
}

void ActiveObject::useActive() {
    Guard lock(m_guard);
    // The hook runs while the lock is still held, so no other call sees the new count before
    // activation has finished.
    if (++m_activeCount == 1) {
        activate();
    }
}

void ActiveObject::releaseActive() {
    Guard lock(m_guard);
    if (--m_activeCount == 0) {
        deactivate();
    }
}

bool ActiveObject::isActive() {
    Guard lock(m_guard);
    return m_activeCount > 0;
}
