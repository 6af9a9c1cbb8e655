#include "files/MadeDirectories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orx {
namespace util {

namespace {

// The directory itself and each one above it that its name holds, outermost
// first ("a/b/c" gives "a", "a/b", "a/b/c"); repeated and trailing slashes
// add none.
std::vector<std::string> levelsOf(std::string const& directory) {
    std::vector<std::string> levels;
    for (size_t i = 1; i <= directory.size(); ++i) {
        bool const endsLevel = i == directory.size() || directory[i] == '/';
        if (endsLevel && directory[i - 1] != '/') {
            levels.push_back(directory.substr(0, i));
        }
    }
    return levels;
}

}  // namespace

int MadeDirectories::make(std::string const& directory) {
    for (std::string const& level : levelsOf(directory)) {
        struct stat st;
        if (::stat(level.c_str(), &st) == 0) {
            continue;
        }
        if (errno != ENOENT) {
            return -1;
        }
        if (::mkdir(level.c_str(), 0777) != 0) {
            // Made meanwhile by someone else: theirs, not this run's.
            if (errno == EEXIST) {
                continue;
            }
            return -1;
        }
        if (::lstat(level.c_str(), &st) == 0) {
            m_made.push_back(Made{level, FileIdentity::of(st)});
        }
    }
    return 0;
}

void MadeDirectories::removeAll() {
    int const savedErrno = errno;
    for (auto made = m_made.rbegin(); made != m_made.rend(); ++made) {
        struct stat st;
        // rmdir itself leaves a directory that is not empty.
        if (made->identity.isAt(made->path.c_str(), &st) && S_ISDIR(st.st_mode)) {
            ::rmdir(made->path.c_str());
        }
    }
    m_made.clear();
    errno = savedErrno;
}

}  // namespace util
}  // namespace orx
