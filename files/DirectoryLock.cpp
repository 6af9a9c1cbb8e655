#include "files/DirectoryLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/NBSystemPath.h"
#include "files/NBFileUtil.h"

namespace orx {
namespace util {

DirectoryLock::~DirectoryLock() { unlock(); }

int DirectoryLock::lock(NBString const& path, std::function<void()> const& onWait) {
    unlock();
    NBSystemPath const system(path);
    if (!system.isValid()) {
        errno = EILSEQ;
        return -1;
    }
    std::string const& bytes = system.bytes();
    size_t const slash = bytes.rfind('/');
    std::string const directory = slash == std::string::npos ? "." : bytes.substr(0, slash + 1);
    int const fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
