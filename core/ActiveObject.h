#pragma once

#include "core/NBObject.h"

class IMutex;

// A counted object with an activity count: activate() runs when the first
// user arrives and deactivate() when the last one leaves, both while the
// guard mutex is held.
class ActiveObject : public NBObject {
public:
    // A null guard is reported; the object then works without locking.
    explicit ActiveObject(IMutex* guard);

    void useActive();
    void releaseActive();
    bool isActive();

    virtual void activate() = 0;
    virtual void deactivate() = 0;

private:
    class Guard;

    int m_activeCount = 0;
    IMutex* m_guard;
};
