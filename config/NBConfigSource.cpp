/*
 * Opens a configuration path as a read-only stdio stream, refusing directories and leaving errno
 * set on every failure so the caller can tell why nothing was opened.
 */
#include "config/NBConfigSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/NBSystemPath.h"
#include "files/NBFileUtil.h"

FILE* openConfigSource(NBString const& path) {
    struct ::stat st;
    int const fd = NBSystemPath::apply(path, -1, [&](char const* local) {
        return orx::util::NBFileUtil::openWithoutWaiting(local, O_RDONLY | O_CLOEXEC, &st);
    });
    if (fd < 0) {
        return nullptr;
    }
    // The descriptor's stat, filled while opening, decides this: a directory opens fine but cannot
    // be read as a file.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return nullptr;
    }
    FILE* const file = ::fdopen(fd, "r");
    if (file == nullptr) {
        // close may overwrite errno, so fdopen's error is saved and restored.
        int const error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}
