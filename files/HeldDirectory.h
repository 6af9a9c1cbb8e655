#pragma once

#include <memory>
#include <string>

#include "files/FileIdentity.h"

namespace orx {
namespace util {

// A directory held open (O_PATH) from the moment it is found: what is done
// relative to it happens in it wherever it is moved meanwhile, and its name
// coming to lead elsewhere (renamed, made again) changes nothing. Shared by
// every file put in it, so that a run holds one descriptor per directory.
class HeldDirectory {
public:
    // Opens `path` relative to the directory open as `at` (AT_FDCWD: the
    // working directory; "" is `at` itself). Null with errno set.
    static std::shared_ptr<HeldDirectory const> open(int at, std::string const& path);

    ~HeldDirectory();
    HeldDirectory(HeldDirectory const&) = delete;
    HeldDirectory& operator=(HeldDirectory const&) = delete;

    int descriptor() const { return m_fd; }
    FileIdentity const& identity() const { return m_identity; }

private:
    HeldDirectory(int fd, FileIdentity identity) : m_fd(fd), m_identity(identity) {}

    int const m_fd;
    FileIdentity const m_identity;
};

}  // namespace util
}  // namespace orx
