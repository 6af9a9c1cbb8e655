#pragma once

#include <cerrno>
#include <functional>

namespace orx {
namespace util {

// An exclusive advisory lock (flock) on a directory, held by one process at
// a time, for steps that must not interleave with another process's steps
// in the same directory (a run putting its files under their names). The
// lock is on the directory itself, so nothing is made for it and nothing is
// left behind, and it needs only the right to read the directory; the
// system lets go of it when its holder ends, however it ends. A file system
// that locks only files open for writing (NFS) has no such lock: lock()
// fails there (EBADF), as it does where the directory cannot be read. Its
// descriptor is closed on exec; a forked process that does not exec shares
// the lock until it unlocks its copy, which only closes that copy.
class DirectoryLock {
public:
    DirectoryLock() = default;
    ~DirectoryLock();
    DirectoryLock(DirectoryLock const&) = delete;
    DirectoryLock& operator=(DirectoryLock const&) = delete;

    // Waits for the lock on the directory open as `directory` (any
    // descriptor of it, O_PATH too: the directory is found through it
    // wherever it was moved). onWait, when given, is called once before
    // waiting on another holder. 0, or -1 with errno set (the directory
    // cannot be read, or its file system has no such locks): nothing is
    // held then.
    int lock(int directory, std::function<void()> const& onWait);
    void unlock();
    bool held() const { return m_fd >= 0; }

    // Whether a lock() that failed with `error` lacked descriptors or
    // memory: unlike a directory that cannot be read or a file system
    // without such locks, that says nothing about the directory, and a
    // caller that goes on without the lock where the directory cannot have
    // one has no reason to go on then.
    static bool lackedResources(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

private:
    int m_fd = -1;
};

}  // namespace util
}  // namespace orx
