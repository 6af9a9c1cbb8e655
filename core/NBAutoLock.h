#pragma once

#include <boost/noncopyable.hpp>

#include "core/IMutex.h"

// Scope lock over any IMutex: unlocks what it holds when it goes away.
class NBAutoLock : private boost::noncopyable {
public:
    NBAutoLock() : m_mutex(nullptr) {}
    // alreadyLocked true: the caller has taken the lock and hands it over.
    explicit NBAutoLock(IMutex const& mutex, bool alreadyLocked = false);
    ~NBAutoLock();

    // Holding the same mutex again changes nothing; otherwise the held one is
    // unlocked first.
    void takeOwnership(IMutex* mutex, bool alreadyLocked = false);
    // Takes over the other scope lock's mutex, locked; the other holds nothing.
    void takeOwnership(NBAutoLock& other);
    // Hands back the held mutex without unlocking it.
    IMutex* releaseOwnership();

private:
    IMutex* m_mutex;
};
