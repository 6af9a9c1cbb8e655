#include "config/NBConfigSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/NBSystemPath.h"

FILE* openConfigSource(NBString const& path) {
    // A blocking open of a FIFO waits for a writer, for good when none
    // comes; the non-blocking one returns at once and is made blocking again
    // so that a writer that is there is read to its end.
    int const fd = NBSystemPath::apply(path, -1, [](char const* local) {
        return ::open(local, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    });
    if (fd < 0) {
        return nullptr;
    }
    struct ::stat st;
    int const flags = ::fcntl(fd, F_GETFL);
    bool const directory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (directory || flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        if (directory) {
            errno = EISDIR;
        }
        return nullptr;
    }
    FILE* const file = ::fdopen(fd, "r");
    if (file == nullptr) {
        int const error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}
