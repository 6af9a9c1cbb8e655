#pragma once

#include <atomic>

#include "core/IMutex.h"
#include "core/ORXThreadUtils.h"
#include "core/OwningProcess.h"

// The lock of state that a whole process shares (a registry, a table of the
// process). Recursive within a thread, like NBThreadOnlyMutex. A forked
// child takes it over on its first lock (OwningProcess): there it is free,
// whatever threads held it at the fork. What it guarded the child keeps when
// the lock was free at the fork, since no thread was changing it then; when
// a thread held it, the state may be half changed, and the owner's forget
// callback (if any) gives the child a fresh state instead, never reading or
// freeing the old one. A thread must not fork while it holds the lock
// itself: in the child that hold is gone too.
class ForkSafeMutex : public IMutex {
public:
    typedef void (*Forget)(void* context);

    explicit ForkSafeMutex(bool countLocks = true, Forget forget = nullptr, void* context = nullptr);
    ForkSafeMutex(ForkSafeMutex const&) = delete;
    ForkSafeMutex& operator=(ForkSafeMutex const&) = delete;

    bool lockMutex() override;
    bool unlockMutex() override;
    void SetSpinCount(int count) override;
    // For std::lock_guard and its kind.
    void lock() { lockMutex(); }
    void unlock() { unlockMutex(); }

    // For owners that can name their state only once the lock is made.
    void setForget(Forget forget, void* context);

private:
    orx::util::OwningProcess m_owner;
    NBThreadOnlyMutex m_mutex;
    // Holds, nested ones included; changed only by the holder, and read in a
    // child that takes the lock over, where the holder is gone.
    std::atomic<int> m_holds;
    Forget m_forget;
    void* m_context;
};
