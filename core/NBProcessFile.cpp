#include "core/NBProcessFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/NBSystemPath.h"
#include "files/NBFileUtil.h"

namespace orx {
namespace util {

int openProcessFile(NBString const& name, NBString& path) {
    NBString const dir = NBFileUtil::getTmpDir();
    // Without a temporary directory the name alone would land in whatever
    // the working directory is.
    if (dir.isEmpty()) {
        return -1;
    }
    NBFileUtil::createDir(dir);
    path = dir + name;
    NBSystemPath const local(path);
    if (!local.isValid()) {
        errno = EILSEQ;
        return -1;
    }
    // Exclusive creation tells whether this open made the file: only then is
    // its mode widened. An existing file keeps the mode it was given. A file
    // removed between the two opens is made again.
    for (;;) {
        int fd = ::open(local.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Set explicitly rather than by clearing the process's
            // file-creation mask, which other threads may rely on meanwhile.
            ::fchmod(fd, 0666);
            return fd;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EEXIST) {
            return -1;
        }
        fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 || (errno != EINTR && errno != ENOENT)) {
            return fd;
        }
    }
}

}  // namespace util
}  // namespace orx
