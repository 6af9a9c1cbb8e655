/*
 * A scope lock that holds at most one IMutex; every change of holder goes through takeOwnership,
 * which unlocks the old mutex before it locks the new one.
 */
#include "core/NBAutoLock.h"

NBAutoLock::NBAutoLock(IMutex const& mutex, bool alreadyLocked) : m_mutex(nullptr) {
    takeOwnership(const_cast<IMutex*>(&mutex), alreadyLocked);
}

NBAutoLock::~NBAutoLock() {
    // Taking null unlocks whatever is held and leaves nothing held.
    takeOwnership(nullptr);
}

void NBAutoLock::takeOwnership(IMutex* mutex, bool alreadyLocked) {
    if (mutex == m_mutex) {
        return;
    }
    if (m_mutex != nullptr) {
        m_mutex->unlockMutex();
    }
    m_mutex = mutex;
    // alreadyLocked only skips the lock here; the mutex is still unlocked when ownership later
    // moves on.
    if (m_mutex != nullptr && !alreadyLocked) {
        m_mutex->lockMutex();
    }
}

void NBAutoLock::takeOwnership(NBAutoLock& other) {
    if (&other == this) {
        return;
    }
    IMutex* handed = other.releaseOwnership();
    if (handed != nullptr && handed == m_mutex) {
        // Already held here: the handed-over (recursive) lock is one too many.
        handed->unlockMutex();
        return;
    }
    takeOwnership(handed, true);
}

IMutex* NBAutoLock::releaseOwnership() {
    IMutex* held = m_mutex;
    m_mutex = nullptr;
    return held;
}
