#pragma once

#include "core/ORXAtomic.h"

// A counter safe from any thread. first() is the library's single election
// for one-time creation: exactly one caller ever gets true.
class NBInterlockedCounter {
public:
    NBInterlockedCounter() = default;
    NBInterlockedCounter(NBInterlockedCounter const&) = delete;
    NBInterlockedCounter& operator=(NBInterlockedCounter const&) = delete;

    int increment() { return ++m_value; }
    int decrement() { return --m_value; }
    // A locked read: an atomic add of 0.
    int get() const { return m_value += 0; }
    int getRaw() const {
        orx::util::read_barrier();
        return m_value;
    }
    bool first() {
        if (getRaw() != 0) {
            return false;
        }
        return increment() == 1;
    }

private:
    mutable orx::util::atomic<int> m_value;
};
