/*
 * Implements a writer-preferring read-write lock using one mutex and two condition signals.
 * Readers wait on m_readers and writers wait on m_writers, and every state change happens under
 * m_mutex. A writer raises m_writersWaiting before it waits, which holds off new readers. The last
 * reader out wakes one writer, and a finishing writer wakes the next waiting writer or, if none
 * waits, releases all readers. AutoReadWriteLock takes one side in its constructor and releases
 * the same side in its destructor.
 */
#include "core/ReadWriteLock.h"

#include "core/NBAutoLock.h"
#include "core/NBStopAssert.h"

namespace orx {
namespace util {

ReadWriteLock::ReadWriteLock() : m_mutex(true), m_readersInside(0), m_writersWaiting(0), m_writing(false) {}

ReadWriteLock::~ReadWriteLock() {}

void ReadWriteLock::lockRead() {
    NBAutoLock lock(m_mutex);
    // Waiting writers also block new readers, so a steady stream of readers cannot keep a writer
    // out.
    while (m_writing || m_writersWaiting > 0) {
        m_readers.waitForCondition(m_mutex);
    }
    ++m_readersInside;
}

void ReadWriteLock::unlockRead() {
    NBAutoLock lock(m_mutex);
    --m_readersInside;
    if (m_readersInside == 0) {
        m_writers.signalCondition();
    }
}

void ReadWriteLock::lockWrite() {
    NBAutoLock lock(m_mutex);
    ++m_writersWaiting;
    while (m_readersInside > 0 || m_writing) {
        m_writers.waitForCondition(m_mutex);
    }
    --m_writersWaiting;
    m_writing = true;
}

void ReadWriteLock::unlockWrite() {
    NBAutoLock lock(m_mutex);
    m_writing = false;
    if (m_writersWaiting > 0) {
        m_writers.signalCondition();
    } else {
        // Any number of readers may enter once no writer holds or waits.
        m_readers.broadcastCondition();
    }
}

int ReadWriteLock::getReadersInside() const {
    NBAutoLock lock(m_mutex);
    return m_readersInside;
}

int ReadWriteLock::getWritersWaiting() const {
    NBAutoLock lock(m_mutex);
    return m_writersWaiting;
}

bool ReadWriteLock::isWriting() const {
    NBAutoLock lock(m_mutex);
    return m_writing;
}

AutoReadWriteLock::AutoReadWriteLock(ReadWriteLock& lock, eLockType type) : m_lock(lock), m_type(type) {
    switch (m_type) {
        case READ:
            m_lock.lockRead();
            break;
        case WRITE:
            m_lock.lockWrite();
            break;
        default:
            NB_STOP_ASSERT(0);
    }
}

AutoReadWriteLock::~AutoReadWriteLock() {
    switch (m_type) {
        case READ:
            m_lock.unlockRead();
            break;
        case WRITE:
            m_lock.unlockWrite();
            break;
        default:
            NB_STOP_ASSERT(0);
    }
}

}  // namespace util
}  // namespace orx
