#pragma once

// The one lock interface of the library; scope locks work with any of them.
class IMutex {
public:
    virtual ~IMutex() {}
    // true when the lock was taken
    virtual bool lockMutex() = 0;
    virtual bool unlockMutex() = 0;
    virtual void SetSpinCount(int count) = 0;
};
