#include "core/ForkSafeMutex.h"

ForkSafeMutex::ForkSafeMutex(bool countLocks, Forget forget, void* context)
    : m_mutex(countLocks), m_holds(0), m_forget(forget), m_context(context) {}

bool ForkSafeMutex::lockMutex() {
    m_owner.takeOver([this] {
        bool const heldAtFork = m_holds.load(std::memory_order_relaxed) != 0;
        m_mutex.resetInForkedChild();
        m_holds.store(0, std::memory_order_relaxed);
        if (heldAtFork && m_forget != nullptr) {
            m_forget(m_context);
        }
    });
    bool const locked = m_mutex.lockMutex();
    m_holds.fetch_add(1, std::memory_order_relaxed);
    return locked;
}

bool ForkSafeMutex::unlockMutex() {
    m_holds.fetch_sub(1, std::memory_order_relaxed);
    return m_mutex.unlockMutex();
}

void ForkSafeMutex::SetSpinCount(int count) { m_mutex.SetSpinCount(count); }

void ForkSafeMutex::setForget(Forget forget, void* context) {
    m_forget = forget;
    m_context = context;
}
