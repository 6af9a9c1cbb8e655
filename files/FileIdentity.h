#pragma once

#include <fcntl.h>
#include <errno.h>
#include <sys/stat.h>

#include <tuple>

namespace orx {
namespace util {

// A file by its device and inode: what a name must still hold for a step
// that acts on the name later (a take-back, a removal) to act on the file
// this process made there, not on one another process put there meanwhile.
// A removed file's inode goes to the next file made on its device, so the
// identity tells a file apart only while the file is still there: held open
// (heldIsAt), or met again under a name.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    static FileIdentity of(struct stat const& st) { return FileIdentity{st.st_dev, st.st_ino}; }

    // Whether `name` in `directory` (AT_FDCWD for a path; a link itself, not
    // followed) holds this file now; st gets what it holds.
    bool isAt(int directory, char const* name, struct stat* st) const {
        return ::fstatat(directory, name, st, AT_SYMLINK_NOFOLLOW) == 0 && st->st_dev == device && st->st_ino == inode;
    }
    bool isAt(char const* path, struct stat* st) const { return isAt(AT_FDCWD, path, st); }

    // Whether `name` in `directory` holds the file open as `held`, and that
    // file still has a name: held open, its inode cannot pass to another file.
    static bool heldIsAt(int held, int directory, char const* name) { return heldAt(held, directory, name) == 1; }
    // The same, telling a look that failed from an answer: 1 when it holds
    // it, 0 when it does not (nothing under the name, or another file), -1
    // with errno set by the look that failed.
    static int heldAt(int held, int directory, char const* name) {
        struct stat heldStat;
        struct stat namedStat;
        if (::fstat(held, &heldStat) != 0) {
            return -1;
        }
        if (heldStat.st_nlink == 0) {
            return 0;
        }
        if (::fstatat(directory, name, &namedStat, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT ? 0 : -1;
        }
        return of(heldStat) == of(namedStat) ? 1 : 0;
    }

    bool operator==(FileIdentity const& other) const { return device == other.device && inode == other.inode; }
    bool operator<(FileIdentity const& other) const {
        return std::tie(device, inode) < std::tie(other.device, other.inode);
    }
};

}  // namespace util
}  // namespace orx
