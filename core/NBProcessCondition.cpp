/*
 * Implements a cross-process condition as a one-element System V semaphore whose key comes from
 * ftok on a file in the temporary directory. Signalling adds 1 and waiting subtracts 1, blocking
 * while the count is 0, so signals accumulate. Exclusive creation decides which object is the
 * creator, and only that object, in its own process, removes the set in cleanup or the destructor.
 * Each semaphore system call is repeated while it fails with EINTR.
 */
#include "core/NBProcessCondition.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>

#include "core/NBAssert.h"
#include "core/NBSystemPath.h"
#include "core/NBProcessFile.h"
#include "core/NBProcessMutex.h"

namespace {

char const kSource[] = "util/NBProcess";
int const kCopyLine = 732;
int const kWaitWithoutSemaphoreLine = 821;
int const kSignalWithoutSemaphoreLine = 869;
// Every process must pass the same project id to ftok to get the same key for a given file.
int const kProjectId = 69;

key_t keyOf(NBString const& path) {
    return NBSystemPath::apply(path, static_cast<key_t>(-1),
                               [](char const* local) { return ::ftok(local, kProjectId); });
}

int semgetRetrying(key_t key, int flags) {
    int id;
    do {
        id = ::semget(key, 1, flags);
    } while (id == -1 && errno == EINTR);
    return id;
}

int semopRetrying(int semId, short delta) {
    sembuf op;
    op.sem_num = 0;
    op.sem_op = delta;
    op.sem_flg = 0;
    int result;
    do {
        result = ::semop(semId, &op, 1);
    } while (result == -1 && errno == EINTR);
    return result;
}

int removeSet(int semId) {
    int result;
    do {
        result = ::semctl(semId, 0, IPC_RMID);
    } while (result == -1 && errno == EINTR);
    return result;
}

}  // namespace

NBString NBProcessCondition::s_logFilename;
orx::util::VerboseLevel_ NBProcessCondition::s_logLevel = orx::util::VERBOSE_NONE;

NBProcessCondition::NBProcessCondition(NBString const& name, int)
    : m_semId(-1), m_creator(false), m_poolIndex(-1), m_name(name) {
    NBString path;
    // ftok needs the file to exist. The descriptor serves only that purpose and is closed at once.
    int const fd = orx::util::openProcessFile(name, path);
    if (fd < 0) {
        orx::util::assertFailed(__FILE__, __LINE__);
        return;
    }
    ::close(fd);
    key_t const key = keyOf(path);
    if (key == -1) {
        orx::util::assertFailed(__FILE__, __LINE__);
        return;
    }
    // Only the first object to ask succeeds in exclusive creation. A later one finds the set
    // existing and joins it below.
    m_semId = semgetRetrying(key, IPC_CREAT | IPC_EXCL | 0666);
    if (m_semId != -1) {
        m_creator = true;
        return;
    }
    m_semId = semgetRetrying(key, IPC_CREAT | 0666);
    if (m_semId == -1) {
        orx::util::assertFailed(__FILE__, __LINE__);
    }
}

NBProcessCondition::NBProcessCondition(NBProcessCondition const& other)
    : m_semId(-1), m_creator(false), m_poolIndex(-1), m_name(other.m_name) {
    orx::util::assertFailed(kSource, kCopyLine);
}

NBProcessCondition::~NBProcessCondition() {
    cleanup();
}

bool NBProcessCondition::signalCondition() {
    if (m_semId == -1) {
        orx::util::assertFailed(kSource, kSignalWithoutSemaphoreLine);
        return false;
    }
    return semopRetrying(m_semId, 1) == 0;
}

int NBProcessCondition::waitForCondition(NBProcessMutex& mutex) {
    // The mutex is released before blocking, so a signalling process can take it. It is taken
    // again on every path, failures included.
    mutex.unlockMutex();
    int result = WAIT_SIGNALLED;
    if (m_semId == -1) {
        orx::util::assertFailed(kSource, kWaitWithoutSemaphoreLine);
        result = WAIT_INVALID;
    } else if (semopRetrying(m_semId, -1) != 0) {
        // EIDRM means the set was removed while this waiter was blocked.
        if (errno == EIDRM) {
            result = WAIT_REMOVED;
        } else if (errno == EINVAL) {
            result = WAIT_INVALID;
        } else {
            result = WAIT_FAILED;
        }
    }
    mutex.lockMutex();
    return result;
}

void NBProcessCondition::cleanup() {
    if (isCreator() && m_semId != -1) {
        removeSet(m_semId);
        // Resetting the id makes a second call do nothing, such as the destructor after an
        // explicit cleanup.
        m_semId = -1;
    }
}

bool NBProcessCondition::removeSemaphore(NBString const& path) {
    if (path.isEmpty()) {
        return false;
    }
    key_t const key = keyOf(path);
    if (key == -1) {
        return false;
    }
    // With IPC_CREAT a missing set is made and then removed, so either way no set remains for the
    // key.
    int const semId = semgetRetrying(key, IPC_CREAT | 0666);
    if (semId == -1) {
        return false;
    }
    return removeSet(semId) == 0;
}

void NBProcessCondition::enableLogging(orx::util::VerboseLevel_ level, NBString const& fileName) {
    s_logLevel = level;
    s_logFilename = fileName;
}

void NBProcessCondition::enableLogging(orx::util::VerboseLevel_ level) {
    enableLogging(level, NBString());
}
