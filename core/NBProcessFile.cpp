#include "core/NBProcessFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/NBLocaleString.h"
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
    NBLocaleString const local(path);
    int fd;
    do {
        fd = ::open(local.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        // The mode is set explicitly rather than by clearing the process's
        // file-creation mask, which other threads may be relying on meanwhile.
        // A file that another user created keeps its mode.
        ::fchmod(fd, 0666);
    }
    return fd;
}

}  // namespace util
}  // namespace orx
