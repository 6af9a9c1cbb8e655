#pragma once

#include <atomic>

namespace orx {
namespace util {

// The process an object belongs to, and the library's one rule for what a
// forked child does with an object its parent made. The child is a copy of
// the parent with one thread, the one that forked: a lock another thread
// held at the fork stays held in the child, with nobody there to let it go,
// and a structure such a thread was changing stays half changed. So an
// object that holds a process-wide lock keeps its owning process, and the
// first use in any other process takes the object over (takeOver): it makes
// the lock afresh, and the state the lock guarded is kept or started anew,
// as each owner says, before any thread of that process goes on. An object
// that holds a resource of its maker's (a lock file's open description, a
// semaphore) uses the same test to leave the resource to its maker.
//
// Processes are told apart by how far down the chain of forks from the
// first process they are, which a handler bumps in every child: a descendant
// always differs from each of its ancestors, even where a process number is
// used again.
class OwningProcess {
public:
    // No process yet: the first takeOver makes the object (a constant
    // initialiser, for objects made on first use by any thread).
    struct Nobody {};

    OwningProcess() : m_state(ownedBy(forkGeneration())) {}
    constexpr explicit OwningProcess(Nobody) : m_state(0) {}
    OwningProcess(OwningProcess const&) = delete;
    OwningProcess& operator=(OwningProcess const&) = delete;

    // True in the process that made (or last claimed or took over) the
    // object. Threads of a child may ask while one of them takes it over.
    bool isCurrent() const { return m_state.load(std::memory_order_acquire) == ownedBy(forkGeneration()); }
    // The calling process now owns the object (one that made its own
    // resource anew after a fork).
    void claim() { m_state.store(ownedBy(forkGeneration()), std::memory_order_release); }

    // Unless the calling process owns the object, one of its threads runs
    // remake() and the others wait until it has; then the process owns it.
    // A child forked while a thread of its parent was inside remake() takes
    // the object over itself rather than wait for a thread it does not have.
    // As with std::call_once, a remake() that throws leaves the object as it
    // found it: the exception goes to the caller, and the next call (or a
    // thread that was waiting) tries again.
    template <class Remake>
    void takeOver(Remake&& remake) {
        unsigned long const process = forkGeneration();
        unsigned long state = m_state.load(std::memory_order_acquire);
        while (state != ownedBy(process)) {
            if (state == remakingIn(process)) {
                waitForRemake();
            } else if (m_state.compare_exchange_weak(state, remakingIn(process), std::memory_order_acq_rel)) {
                try {
                    remake();
                } catch (...) {
                    m_state.store(state, std::memory_order_release);
                    throw;
                }
                m_state.store(ownedBy(process), std::memory_order_release);
                return;
            }
            state = m_state.load(std::memory_order_acquire);
        }
    }

    // The calling process's place in the chain of forks: 0 in the first
    // process, one more in each child than in its parent.
    static unsigned long forkGeneration();

private:
    static constexpr unsigned long ownedBy(unsigned long process) { return 2 * process + 2; }
    static constexpr unsigned long remakingIn(unsigned long process) { return 2 * process + 3; }
    static void waitForRemake();

    std::atomic<unsigned long> m_state;
};

// The object of slot, made by make() on first use by any thread of any
// process; a child whose parent was still making it makes its own. A make()
// that throws makes nothing: the exception goes to the caller, and a later
// call makes the object. The slot and the maker must be constant-initialised
// statics (a std::atomic<T*>{nullptr} and an OwningProcess{Nobody}): those
// take no one-time guard of the language, which a thread that did not come
// along to the child could leave held for good.
template <class T, class Make>
T& madeOnce(std::atomic<T*>& slot, OwningProcess& maker, Make&& make) {
    T* made = slot.load(std::memory_order_acquire);
    if (made == nullptr) {
        maker.takeOver([&] {
            if (slot.load(std::memory_order_acquire) == nullptr) {
                slot.store(make(), std::memory_order_release);
            }
        });
        made = slot.load(std::memory_order_acquire);
    }
    return *made;
}

}  // namespace util
}  // namespace orx
