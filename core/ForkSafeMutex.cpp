#include "core/ForkSafeMutex.h"

ForkSafeMutex::ForkSafeMutex(bool countLocks, Forget forget, void* context)
    : m_mutex(countLocks), m_holds(0), m_forget(forget), m_context(context) {}

// The child trusts what the lock guarded only when it reads no hold, so the
// count must reach memory before the holder's first change and leave it
// only after the last: the fence after the count keeps every later store of
// the holder behind it (on a weakly ordered processor a store can otherwise
// become visible before an earlier one), and the release of the uncount
// keeps every change in front of it. The child's acquire load pairs with
// that release. The count is reset only once the forget has run, so a
// forget that throws is run again by the next lock.
bool ForkSafeMutex::lockMutex() {
    m_owner.takeOver([this] {
        if (m_holds.load(std::memory_order_acquire) != 0 && m_forget != nullptr) {
            m_forget(m_context);
        }
        m_holds.store(0, std::memory_order_relaxed);
    });
    bool const locked = m_mutex.lockMutex();
    m_holds.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    return locked;
}

bool ForkSafeMutex::unlockMutex() {
    m_holds.fetch_sub(1, std::memory_order_release);
    return m_mutex.unlockMutex();
}

void ForkSafeMutex::SetSpinCount(int count) { m_mutex.SetSpinCount(count); }

void ForkSafeMutex::setForget(Forget forget, void* context) {
    m_forget = forget;
    m_context = context;
}
