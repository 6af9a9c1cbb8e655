#include "files/MadeDirectories.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orx {
namespace util {

namespace {

// The names of a path's levels, outermost first ("a/b/c" gives "a", "b",
// "c"); repeated and trailing slashes add none.
std::vector<std::string> levelsOf(std::string const& directory) {
    std::vector<std::string> levels;
    size_t start = 0;
    while (start < directory.size()) {
        size_t end = directory.find('/', start);
        if (end == std::string::npos) end = directory.size();
        if (end > start) levels.push_back(directory.substr(start, end - start));
        start = end + 1;
    }
    return levels;
}

}  // namespace

std::shared_ptr<HeldDirectory const> MadeDirectories::make(std::string const& directory) {
    std::shared_ptr<HeldDirectory const> held = HeldDirectory::open(AT_FDCWD, directory);
    if (held || errno != ENOENT) {
        return held;
    }
    bool const absolute = !directory.empty() && directory[0] == '/';
    held = HeldDirectory::open(AT_FDCWD, absolute ? "/" : ".");
    std::string path = absolute ? "/" : "";
    for (std::string const& level : levelsOf(directory)) {
        if (!held) {
            return nullptr;
        }
        path += (path.empty() || path.back() == '/' ? "" : "/") + level;
        std::shared_ptr<HeldDirectory const> next = HeldDirectory::open(held->descriptor(), level);
        if (next || errno != ENOENT) {
            held = next;
            continue;
        }
        if (::mkdirat(held->descriptor(), level.c_str(), 0777) != 0) {
            // Made meanwhile by someone else: theirs, not this run's.
            if (errno != EEXIST) {
                return nullptr;
            }
            held = HeldDirectory::open(held->descriptor(), level);
            continue;
        }
        next = HeldDirectory::open(held->descriptor(), level);
        if (next) {
            m_made.push_back(Made{held, level, path, next->identity(), 0});
        } else {
            // Made, but not opened (no descriptor left, a failed look): still
            // this run's to take back, known by a look at its name.
            // Where it cannot be looked at either, it cannot be told from
            // another put there meanwhile: it is only named.
            int const error = errno;
            struct stat st;
            if (::fstatat(held->descriptor(), level.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                m_made.push_back(Made{held, level, path, FileIdentity(), errno});
            } else if (S_ISDIR(st.st_mode)) {
                m_made.push_back(Made{held, level, path, FileIdentity::of(st), 0});
            }
            errno = error;
        }
        held = next;
    }
    return held;
}

std::vector<MadeDirectories::Left> MadeDirectories::removeAll() {
    int const savedErrno = errno;
    std::vector<Left> left;
    for (auto made = m_made.rbegin(); made != m_made.rend(); ++made) {
        if (made->error != 0) {
            left.push_back(Left{made->path, made->error});
            continue;
        }
        struct stat st;
        int const parent = made->parent->descriptor();
        if (::fstatat(parent, made->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // A name that cannot be looked at may still hold it.
            if (errno != ENOENT) {
                left.push_back(Left{made->path, errno});
            }
            continue;
        }
        // Another put under the name meanwhile is not this run's. unlinkat
        // itself leaves a directory that is not empty.
        if (FileIdentity::of(st) == made->identity && S_ISDIR(st.st_mode) &&
            ::unlinkat(parent, made->name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            left.push_back(Left{made->path, errno});
        }
    }
    m_made.clear();
    errno = savedErrno;
    return left;
}

}  // namespace util
}  // namespace orx
