/*
 * Opens a directory as an O_PATH descriptor, records its device and inode from fstat, and wraps
 * both in a shared const HeldDirectory whose destructor closes the descriptor.
 */
#include "files/HeldDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace orx {
namespace util {

std::shared_ptr<HeldDirectory const> HeldDirectory::open(int at, std::string const& path) {
    int const fd = ::openat(at, path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // Saved across close so the caller sees the errno from fstat.
        int const error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    // If allocation fails, the descriptor is closed, not leaked, and errno is set to ENOMEM.
    try {
        return std::shared_ptr<HeldDirectory const>(new HeldDirectory(fd, FileIdentity::of(st)));
    } catch (std::bad_alloc const&) {
        ::close(fd);
        errno = ENOMEM;
        return nullptr;
    }
}

HeldDirectory::~HeldDirectory() { ::close(m_fd); }

}  // namespace util
}  // namespace orx
