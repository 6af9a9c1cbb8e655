#pragma once

#include <pthread.h>

#include <boost/noncopyable.hpp>

#include "core/IMutex.h"

// A recursive thread lock. With lock counting on, every lock taken adds one
// to the calling thread's count of held locks (thread-local slot 8) and every
// unlock takes one off, so code that must not block while holding a lock can
// check the count.
class NBThreadOnlyMutex : public IMutex, private boost::noncopyable {
public:
    enum { LOCK_COUNT_SLOT = 8 };

    static bool s_enableLockCount;

    explicit NBThreadOnlyMutex(bool countLocks = true);
    ~NBThreadOnlyMutex() override;

    bool lockMutex() override;
    bool unlockMutex() override;
    void SetSpinCount(int count) override;

    virtual void incLockCount();
    virtual void decLockCount();

    // The release callback of slot 8: a thread must not end (or reset the
    // slot) while it still holds counted locks.
    static void __destroyContext(void* count);

    pthread_mutex_t* getCS() const { return &m_mutex; }

    // In a forked child only: the mutex free again, as it was made. A thread
    // of the parent that held it is not in the child to let it go.
    void resetInForkedChild();

private:
    bool counting() const { return s_enableLockCount && m_countLocks; }

    mutable pthread_mutex_t m_mutex;
    bool const m_countLocks;
};
