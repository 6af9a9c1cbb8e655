/*
 * Replaces every global operator new and delete so that each allocation first calls
 * AllocationGate::pass. A gate armed on a thread blocks that thread's next allocation until the
 * gate opens. All gates share one mutex and one condition variable, and each thread has its own
 * armed pointer. The expected order is: the held thread calls arm, then the test thread calls
 * waitUntilHeld, then open (or the destructor) releases the held thread.
 */
#include "tests/core/fork/AllocationGate.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>

#include "tests/support/Patience.h"

namespace forktest {

namespace {

// Neither allocates: they may be used from inside an allocation.
std::mutex g_mutex;
// One condition serves every gate. notify_all wakes all waiters, and each one rechecks only its
// own flag.
std::condition_variable g_changed;
// Thread-local, so only the thread that called arm is held; allocations by other threads pass
// straight through.
thread_local AllocationGate* t_armed = nullptr;

}  // namespace

AllocationGate::~AllocationGate() { open(); }

void AllocationGate::arm() { t_armed = this; }

// Waits at most kPatienceMillis. The predicate is checked under the lock, so a hold that happened
// before this call is still seen.
bool AllocationGate::waitUntilHeld() {
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_changed.wait_for(lock, std::chrono::milliseconds(testsupport::kPatienceMillis), [this] { return m_held; });
}

void AllocationGate::open() {
    std::lock_guard<std::mutex> lock(g_mutex);
    m_open = true;
    g_changed.notify_all();
}

void AllocationGate::pass() {
    AllocationGate* const gate = t_armed;
    if (gate == nullptr) {
        return;
    }
    // Cleared before taking the lock, so each arm holds exactly one allocation. Any allocation
    // made later by the same thread, including one made while waiting, passes through.
    t_armed = nullptr;
    std::unique_lock<std::mutex> lock(g_mutex);
    gate->m_held = true;
    g_changed.notify_all();
    g_changed.wait(lock, [gate] { return gate->m_open; });
}

}  // namespace forktest

namespace {

void* allocate(std::size_t size) {
    forktest::AllocationGate::pass();
    // malloc(0) may return null, so a zero size asks for one byte; null then always means out of
    // memory.
    void* const memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    forktest::AllocationGate::pass();
    std::size_t const align = static_cast<std::size_t>(alignment);
    // aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded up;
    // for example, size 40 with alignment 32 gives (40 + 31) / 32 * 32 = 64.
    void* const memory = std::aligned_alloc(align, (size + align - 1) / align * align);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

}  // namespace

// Every form is replaced, so that no memory goes back through a sanitizer's
// own form of another.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms turn the bad_alloc from allocate into a null result.
void* operator new(std::size_t size, std::nothrow_t const&) noexcept {
    try {
        return allocate(size);
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::nothrow_t const& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, std::nothrow_t const&) noexcept {
    try {
        return allocateAligned(size, alignment);
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment, std::nothrow_t const& tag) noexcept {
    return operator new(size, alignment, tag);
}
// Every new form above gets its memory from malloc or aligned_alloc, so every delete form can hand
// it to free.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::nothrow_t const&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::nothrow_t const&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, std::nothrow_t const&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t, std::nothrow_t const&) noexcept { std::free(memory); }
