#pragma once

#include <pthread.h>

#include <boost/noncopyable.hpp>

#include "core/IMutex.h"
#include "core/OwningProcess.h"

// A recursive thread lock. With lock counting on, every lock taken adds one
// to the calling thread's count of held locks (thread-local slot 8) and every
// unlock takes one off, so code that must not block while holding a lock can
// check the count.
//
// Every lock of the library follows the fork rule (core/OwningProcess.h):
// a forked child takes the mutex over at its first lock (or first use of
// the raw mutex), so it is free there whatever threads of the parent held
// it at the fork, and no lock an object is given can hang a child. What
// the lock guarded is the owner's: state that a whole process shares and
// that a thread may have been changing at the fork takes a ForkSafeMutex,
// which tells the child whether to keep it.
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

    // Taken over in a forked child first, like a lock.
    pthread_mutex_t* getCS() const;

private:
    bool counting() const { return s_enableLockCount && m_countLocks; }
    void takeOver() const;

    mutable orx::util::OwningProcess m_owner;
    mutable pthread_mutex_t m_mutex;
    bool const m_countLocks;
};
