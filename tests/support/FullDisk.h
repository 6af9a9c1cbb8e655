#pragma once
// A small file system of its own for one test, filled up by the test to the
// room it wants left: a really full disk, where a file-size limit only
// stands in for one. Mounting needs the right to; a test skips with reason()
// when it was refused.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/ScratchDir.h"

namespace testsupport {

class FullDisk {
public:
    FullDisk() : m_dir("unfrag-fulldisk") {
        if (::mount("tmpfs", m_dir.path().c_str(), "tmpfs", 0, "size=200k") == 0) {
            m_mounted = true;
        } else {
            m_reason = std::string("cannot mount a small file system here: ") + std::strerror(errno);
        }
    }
    ~FullDisk() {
        if (m_mounted) ::umount(m_dir.path().c_str());
    }
    FullDisk(FullDisk const&) = delete;
    FullDisk& operator=(FullDisk const&) = delete;

    bool mounted() const { return m_mounted; }
    std::string const& reason() const { return m_reason; }
    std::string operator/(std::string const& name) const { return m_dir.path() + "/" + name; }
    NBString wide(std::string const& name) const { return NBString((*this / name).c_str()); }
    std::string const& path() const { return m_dir.path(); }
    std::vector<std::string> names() const { return m_dir.names(); }

    // Takes all room but about `left` bytes, with a file named "filler".
    void fill(size_t left) {
        std::string const filler = *this / "filler";
        int const fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        std::string const block(1024, 'f');
        while (fd >= 0 && ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
        }
        if (fd >= 0) ::close(fd);
        size_t const size = fileSize(filler);
        if (::truncate(filler.c_str(), static_cast<off_t>(size - std::min(left, size))) != 0) {
            m_reason = std::string("cannot make room: ") + std::strerror(errno);
        }
    }

private:
    static size_t fileSize(std::string const& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    }

    ScratchDir m_dir;
    bool m_mounted = false;
    std::string m_reason;
};

}  // namespace testsupport
