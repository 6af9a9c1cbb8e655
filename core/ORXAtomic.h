#pragma once

// The 32-bit atomic integer under the library's counters. Every read-modify-
// write is one locked instruction and sequentially consistent; loads acquire.

namespace orx {
namespace util {

template <class T>
inline T fetch_add(T volatile* target, T amount) {
    return __atomic_fetch_add(target, amount, __ATOMIC_SEQ_CST);
}

template <class T>
inline T fetch_add_ordered(T volatile* target, T amount) {
    return __atomic_fetch_add(target, amount, __ATOMIC_SEQ_CST);
}

template <class T>
inline T fetch_sub(T volatile* target, T amount) {
    return __atomic_fetch_add(target, -amount, __ATOMIC_SEQ_CST);
}

template <class T>
inline T fetch_sub_ordered(T volatile* target, T amount) {
    return __atomic_fetch_add(target, -amount, __ATOMIC_SEQ_CST);
}

template <class T>
inline T load(T const volatile* source) {
    return __atomic_load_n(source, __ATOMIC_ACQUIRE);
}

template <class T>
inline T load_acquire(T const volatile* source) {
    return __atomic_load_n(source, __ATOMIC_ACQUIRE);
}

// Ordinary loads and stores are already ordered strongly enough on the
// processors the library runs on; the barriers only stop the compiler.
inline void full_barrier() {
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
}

inline void read_barrier() {
    __atomic_signal_fence(__ATOMIC_ACQUIRE);
}

template <class T>
class atomic {
public:
    atomic() : m_value(0) {}
    explicit atomic(T value) : m_value(value) {}
    atomic(atomic const&) = delete;
    atomic& operator=(atomic const&) = delete;

    T operator++() { return fetch_add(&m_value, T(1)) + T(1); }
    T operator--() { return fetch_sub(&m_value, T(1)) - T(1); }
    T operator+=(T const& amount) { return fetch_add(&m_value, amount) + amount; }
    operator T() const { return load(&m_value); }

private:
    T volatile m_value;
};

// Gives up the processor once; one-time creations wait for their winner with it.
void schedulerYield();

}  // namespace util
}  // namespace orx
