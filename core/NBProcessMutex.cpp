#include "core/NBProcessMutex.h"

#include <sys/file.h>
#include <unistd.h>

#include "core/NBAssert.h"
#include "core/NBProcessFile.h"
#include "files/NBFileUtil.h"

namespace {

char const kSource[] = "util/NBProcess";
int const kLockFailedLine = 184;
int const kUnlockFailedLine = 207;

// A failure is reported and handed back: the caller decides, the process
// lives on.
int flockRetrying(int* descriptor, int operation, int failureLine) {
    if (descriptor == nullptr || orx::util::NBFileUtil::flock(*descriptor, operation) != 0) {
        orx::util::assertFailed(kSource, failureLine);
        return -1;
    }
    return 0;
}

}  // namespace

int LockProcessMutex(int* descriptor) {
    return flockRetrying(descriptor, LOCK_EX, kLockFailedLine);
}

int UnlockProcessMutex(int* descriptor) {
    return flockRetrying(descriptor, LOCK_UN, kUnlockFailedLine);
}

NBProcessMutex::NBProcessMutex(NBString const& name, int)
    : m_name(name), m_fd(-1), m_threadLock(true), m_poolIndex(-1), m_depth(0) {
    NBString path;
    m_fd = orx::util::openProcessFile(name, path);
    if (m_fd < 0) {
        m_fd = -1;
        orx::util::assertFailed(__FILE__, __LINE__);
    }
}

NBProcessMutex::~NBProcessMutex() {
    if (m_fd != -1) {
        ::close(m_fd);
    }
}

void NBProcessMutex::takeOverInForkedChild() {
    m_owner.takeOver([this] {
        m_depth = 0;
        // Closing the inherited descriptor leaves the parent's lock alone: the
        // parent's own descriptor still holds the description open.
        if (m_fd != -1) {
            ::close(m_fd);
        }
        NBString path;
        m_fd = orx::util::openProcessFile(m_name, path);
        if (m_fd < 0) {
            m_fd = -1;
        }
    });
}

bool NBProcessMutex::lockMutex() {
    takeOverInForkedChild();
    m_threadLock.lockMutex();
    if (m_depth == 0 && (m_fd == -1 || LockProcessMutex(&m_fd) != 0)) {
        m_threadLock.unlockMutex();
        return false;
    }
    ++m_depth;
    return true;
}

bool NBProcessMutex::unlockMutex() {
    takeOverInForkedChild();
    // A raw try-lock tells whether the caller holds the thread lock without
    // touching the thread's lock count; it succeeds for the holder (recursive)
    // and for nobody else while the mutex is held.
    pthread_mutex_t* const raw = m_threadLock.getCS();
    if (pthread_mutex_trylock(raw) != 0) {
        return false;
    }
    bool const held = m_depth > 0;
    pthread_mutex_unlock(raw);
    if (!held) {
        return false;
    }
    bool result = true;
    if (--m_depth == 0) {
        result = UnlockProcessMutex(&m_fd) == 0;
    }
    m_threadLock.unlockMutex();
    return result;
}
