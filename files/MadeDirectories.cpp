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
    held = HeldDirectory::open(AT_FDCWD, !directory.empty() && directory[0] == '/' ? "/" : ".");
    for (std::string const& level : levelsOf(directory)) {
        if (!held) {
            return nullptr;
        }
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
            m_made.push_back(Made{held, level, next->identity()});
        }
        held = next;
    }
    return held;
}

void MadeDirectories::removeAll() {
    int const savedErrno = errno;
    for (auto made = m_made.rbegin(); made != m_made.rend(); ++made) {
        struct stat st;
        // unlinkat itself leaves a directory that is not empty.
        if (made->identity.isAt(made->parent->descriptor(), made->name.c_str(), &st) && S_ISDIR(st.st_mode)) {
            ::unlinkat(made->parent->descriptor(), made->name.c_str(), AT_REMOVEDIR);
        }
    }
    m_made.clear();
    errno = savedErrno;
}

}  // namespace util
}  // namespace orx
