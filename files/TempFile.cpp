#include "files/TempFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "core/NBSystemPath.h"
#include "files/NBFileUtil.h"
#include "files/TemporaryRegistry.h"

namespace orx {
namespace util {

namespace {

std::atomic<unsigned long> g_tempCounter{0};

// renameat2 with RENAME_NOREPLACE where the file system has it; elsewhere a
// hard link, which also fails when the target exists, then the unlink of the
// temporary name.
int renameNoReplace(char const* from, char const* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return -1;
    }
    if (::link(from, to) != 0) {
        return -1;
    }
    ::unlink(from);
    return 0;
}

} // namespace

NBString TempFile::siblingName(NBString const& finalPath) {
    unsigned long n = ++g_tempCounter;
    return finalPath + NBString::formatString(L".%ld-%lu.tmp", static_cast<long>(::getpid()), n);
}

int TempFile::create(NBString const& tempPath, int flags, int mode) {
    // Known before it exists: a signal between the two would otherwise
    // leave the file behind.
    TemporaryRegistry::process().add(tempPath);
    int fd = NBFileUtil::open(tempPath, flags | O_CREAT | O_EXCL, mode);
    if (fd < 0) {
        int const saved = errno;
        TemporaryRegistry::process().forget(tempPath);
        errno = saved;
    }
    return fd;
}

int TempFile::remove(NBString const& tempPath) {
    int rc = NBSystemPath::apply(tempPath, -1, [](char const* local) { return ::unlink(local); });
    int const saved = errno;
    TemporaryRegistry::process().forget(tempPath);
    errno = saved;
    return rc;
}

int TempFile::commit(NBString const& tempPath, NBString const& finalPath, bool replace) {
    int rc = NBSystemPath::apply(tempPath, -1, [&](char const* from) {
        return NBSystemPath::apply(finalPath, -1, [&](char const* to) {
            return replace ? ::rename(from, to) : renameNoReplace(from, to);
        });
    });
    if (rc == 0) {
        TemporaryRegistry::process().forget(tempPath);
    }
    return rc;
}

int TempFile::syncFile(int fd) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

int TempFile::syncParentDir(NBString const& path) {
    NBString parent = NBFileUtil::getParentDir(path);
    if (parent.isEmpty()) {
        parent = L".";
    }
    int fd = NBSystemPath::apply(parent, -1,
                                 [](char const* local) { return ::open(local, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) {
        return -1;
    }
    int rc = syncFile(fd);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return rc;
}

} // namespace util
} // namespace orx
