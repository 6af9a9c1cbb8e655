#include "logging/LogFileLock.h"

#include <sys/file.h>

#include <cerrno>

#include "files/NBFileUtil.h"

LogFileLock::LogFileLock(int fd) : m_fd(fd) {
    if (fd == -1) {
        return;
    }
    if (orx::util::NBFileUtil::flock(fd, LOCK_EX) != 0) {
        m_error = errno;
        return;
    }
    m_held = true;
}

// Released explicitly rather than by the close: a child forked meanwhile
// shares the open file, and with it the lock, until it closes its copy.
LogFileLock::~LogFileLock() {
    if (m_held) {
        int const callerErrno = errno;
        ::flock(m_fd, LOCK_UN);
        errno = callerErrno;
    }
}
