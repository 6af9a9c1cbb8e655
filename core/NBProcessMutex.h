#pragma once


#include "core/NBString.h"
#include "core/ORXThreadUtils.h"
#include "core/OwningProcess.h"

// Serialises processes of one installation through an exclusive lock on a
// file in the temporary directory; threads of one process queue on a thread
// lock first, so only one of them at a time waits for or holds the file lock.
// Lock order: thread lock, then file lock. Not an IMutex.
class NBProcessMutex {
public:
    // The file is the temporary directory followed by name; it is created
    // when missing and never removed here. The int is not used.
    explicit NBProcessMutex(NBString const& name, int unused = 0);
    virtual ~NBProcessMutex();
    NBProcessMutex(NBProcessMutex const&) = delete;
    NBProcessMutex& operator=(NBProcessMutex const&) = delete;

    // Recursive within a thread: only the outermost lock and unlock touch the
    // file, so a nested unlock never lets another process in early. False
    // when the file could not be opened or locked (the thread lock is then
    // not kept), or on unlock by a thread that does not hold the mutex.
    bool lockMutex();
    bool unlockMutex();

    // False when the lock file could not be opened: every lock then fails.
    bool isValid() const { return m_fd != -1; }

private:
    // In a forked child, before its first lock or unlock. The child shares
    // the parent's open file description, and with it the parent's file
    // lock: it opens the file anew. The thread lock and the depth are those
    // of the parent's threads, none of which is in the child to let go: the
    // child starts without them. A child never holds its parent's lock, not
    // even one that the forking thread held.
    void takeOverInForkedChild();

    NBString m_name;
    int m_fd;
    // The process that opened m_fd; a forked child takes the object over.
    orx::util::OwningProcess m_owner;
    NBThreadOnlyMutex m_threadLock;
    [[maybe_unused]] int m_poolIndex;
    // Nesting depth of the holding thread; guarded by m_threadLock.
    int m_depth;
};

// flock(LOCK_EX) and flock(LOCK_UN) on *descriptor, repeated on EINTR. 0 on
// success; -1 (reported) on any other failure or a null pointer.
int LockProcessMutex(int* descriptor);
int UnlockProcessMutex(int* descriptor);
