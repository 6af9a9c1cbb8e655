#pragma once

#include <sys/stat.h>

namespace orx {
namespace util {

// A file by its device and inode: what a name must still hold for a step
// that acts on the name later (a take-back, a removal) to act on the file
// this process made there, not on one another process put there meanwhile.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    static FileIdentity of(struct stat const& st) { return FileIdentity{st.st_dev, st.st_ino}; }

    // Whether the name (a link itself, not followed) holds this file now;
    // st gets what it holds.
    bool isAt(char const* path, struct stat* st) const {
        return ::lstat(path, st) == 0 && st->st_dev == device && st->st_ino == inode;
    }
};

}  // namespace util
}  // namespace orx
