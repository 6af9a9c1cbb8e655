#pragma once

#include <boost/noncopyable.hpp>

#include "core/NBConditionSignal.h"
#include "core/ORXThreadUtils.h"

namespace orx {
namespace util {

// A writer-preferring read-write lock: once a writer waits, new readers wait
// until it has had its turn.
class ReadWriteLock : private boost::noncopyable {
public:
    ReadWriteLock();
    virtual ~ReadWriteLock();

    void lockRead();
    void unlockRead();
    void lockWrite();
    void unlockWrite();

    int getReadersInside() const;
    int getWritersWaiting() const;
    bool isWriting() const;

private:
    mutable NBThreadOnlyMutex m_mutex;
    NBConditionSignal m_readers;
    NBConditionSignal m_writers;
    int m_readersInside;
    int m_writersWaiting;
    bool m_writing;
};

// Scope lock over a ReadWriteLock.
class AutoReadWriteLock : private boost::noncopyable {
public:
    enum eLockType { READ = 0, WRITE = 1 };

    // Any type other than READ or WRITE stops the process.
    AutoReadWriteLock(ReadWriteLock& lock, eLockType type);
    ~AutoReadWriteLock();

private:
    ReadWriteLock& m_lock;
    eLockType m_type;
};

}  // namespace util
}  // namespace orx
