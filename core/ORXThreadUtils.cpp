/*
 * Implements the recursive, fork-aware thread lock. Each mutex is created recursive and remade in
 * a forked child before its first lock or raw use. When counting is on both class-wide and for the
 * object, the lock keeps a per-thread count of held locks in slot 8: a heap int made on the first
 * counted lock and freed by the slot's release callback.
 */
#include "core/ORXThreadUtils.h"

#include "core/NBAssert.h"
#include "core/TLS.h"

bool NBThreadOnlyMutex::s_enableLockCount = true;

namespace {

void initRecursive(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

}  // namespace

NBThreadOnlyMutex::NBThreadOnlyMutex(bool countLocks) : m_countLocks(countLocks) {
    initRecursive(&m_mutex);
}

// A thread of the parent that held the mutex is not in the child to let it go.
void NBThreadOnlyMutex::takeOver() const {
    // Only a process that does not own the mutex re-initialises it; in the owning process this is
    // just a state check.
    m_owner.takeOver([this] { initRecursive(&m_mutex); });
}

pthread_mutex_t* NBThreadOnlyMutex::getCS() const {
    takeOver();
    return &m_mutex;
}

NBThreadOnlyMutex::~NBThreadOnlyMutex() {
    pthread_mutex_destroy(&m_mutex);
}

bool NBThreadOnlyMutex::lockMutex() {
    takeOver();
    bool const locked = pthread_mutex_lock(&m_mutex) == 0;
    incLockCount();
    return locked;
}

bool NBThreadOnlyMutex::unlockMutex() {
    decLockCount();
    return pthread_mutex_unlock(&m_mutex) == 0;
}

void NBThreadOnlyMutex::SetSpinCount(int) {}

void NBThreadOnlyMutex::incLockCount() {
    if (!counting()) {
        return;
    }
    int* count = static_cast<int*>(nbGetThreadSpecific(LOCK_COUNT_SLOT));
    if (count == nullptr) {
        count = new int(0);
        // If the slot cannot be set, the int is freed and this lock goes uncounted.
        if (!nbSetThreadSpecific(LOCK_COUNT_SLOT, count, &NBThreadOnlyMutex::__destroyContext)) {
            delete count;
            orx::util::assertFailed("util/ORXThreadUtils", 297);
            return;
        }
    }
    ++*count;
}

void NBThreadOnlyMutex::decLockCount() {
    if (!counting()) {
        return;
    }
    int* count = static_cast<int*>(nbGetThreadSpecific(LOCK_COUNT_SLOT));
    // An unlock with no count, or a count already at zero, asserts and leaves the count as it is.
    if (count == nullptr || *count <= 0) {
        orx::util::assertFailed("util/ORXThreadUtils", 328);
        return;
    }
    --*count;
}

void NBThreadOnlyMutex::__destroyContext(void* count) {
    int* held = static_cast<int*>(count);
    // For example, a thread that ends holding two counted locks asserts here, and its int is still
    // freed.
    if (held != nullptr && *held != 0) {
        orx::util::assertFailed("util/ORXThreadUtils", 277);
    }
    delete held;
}
