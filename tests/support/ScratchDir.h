#pragma once
// A fresh directory under /tmp for one test, removed with everything in it at
// the end. When none could be made, path() is empty and nothing is removed.

#include <stdlib.h>

#include <string>

#include "core/NBString.h"
#include "files/NBFileUtil.h"

namespace testsupport {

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

private:
    std::string m_path;
};

}  // namespace testsupport
