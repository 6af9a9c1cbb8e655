#pragma once
// A fresh directory under /tmp for one test, removed with everything in it at
// the end. When none could be made, path() is empty and nothing is removed.

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/NBString.h"
#include "files/NBFileUtil.h"

namespace testsupport {

// The names in a directory, sorted, without "." and "..".
inline std::vector<std::string> namesIn(std::string const& dir) {
    std::vector<std::string> found;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* entry = ::readdir(d)) {
            std::string const name = entry->d_name;
            if (name != "." && name != "..") {
                found.push_back(name);
            }
        }
        ::closedir(d);
    }
    std::sort(found.begin(), found.end());
    return found;
}

class ScratchDir {
public:
    // The directory is named stem followed by a unique suffix.
    explicit ScratchDir(std::string const& stem) {
        std::string pattern = "/tmp/" + stem + "-XXXXXX";
        if (char const* made = ::mkdtemp(&pattern[0])) {
            m_path = made;
        }
    }
    ~ScratchDir() {
        if (!m_path.empty()) {
            orx::util::NBFileUtil::removeDirRecursive(wide());
        }
    }
    ScratchDir(ScratchDir const&) = delete;
    ScratchDir& operator=(ScratchDir const&) = delete;

    std::string const& path() const { return m_path; }
    NBString wide() const { return NBString(m_path.c_str()); }

    // The names in the directory: what a test compares to see that nothing
    // was left behind.
    std::vector<std::string> names() const { return namesIn(m_path); }

private:
    std::string m_path;
};

}  // namespace testsupport
