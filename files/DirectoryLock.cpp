#include "files/DirectoryLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "files/NBFileUtil.h"

namespace orx {
namespace util {

DirectoryLock::~DirectoryLock() { unlock(); }

int DirectoryLock::lock(int directory, std::function<void()> const& onWait) {
    unlock();
    // An open file description of this lock's own: one shared with another
    // holder of the directory would share its lock too.
    int const fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    int rc = NBFileUtil::flock(fd, LOCK_EX | LOCK_NB);
    if (rc != 0 && errno == EWOULDBLOCK) {
        if (onWait) {
            onWait();
        }
        rc = NBFileUtil::flock(fd, LOCK_EX);
    }
    if (rc != 0) {
        int const error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    m_fd = fd;
    return 0;
}

void DirectoryLock::unlock() {
    if (m_fd >= 0) {
        int const saved = errno;
        // Closing the only descriptor of the open file lets go of the lock.
        ::close(m_fd);
        m_fd = -1;
        errno = saved;
    }
}

}  // namespace util
}  // namespace orx
