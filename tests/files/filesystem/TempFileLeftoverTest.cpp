// A take-back or removal that the system refuses says what it left and
// where: the file made, under its temporary or its placed name, and a file
// held back, under the temporary name. What is left is no longer the
// object's: neither its destructor nor a signal's clean-up removes it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "core/NBSystemPath.h"
#include "files/TempFile.h"
#include "files/TemporaryRegistry.h"
#include "tests/files/filesystem/TempDir.h"

using orx::util::TempFile;
using Existing = orx::util::TempFile::Existing;

namespace {

// A directory in which no name can be added, removed or renamed, root's
// neither, for its scope: a take-back there fails as on a failing disk.
class ImmutableDirectory {
public:
    explicit ImmutableDirectory(std::string const& path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        int flags = 0;
        if (m_fd < 0 || ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) != 0) return;
        flags |= FS_IMMUTABLE_FL;
        m_made = ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (!m_made) m_why = std::strerror(errno);
    }
    ~ImmutableDirectory() {
        int flags = 0;
        if (m_made && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
        }
        if (m_fd >= 0) ::close(m_fd);
    }
    ImmutableDirectory(ImmutableDirectory const&) = delete;
    ImmutableDirectory& operator=(ImmutableDirectory const&) = delete;

    bool made() const { return m_made; }
    std::string const& why() const { return m_why; }

private:
    int m_fd;
    bool m_made = false;
    std::string m_why = "no file-attribute flags here";
};

std::string bytesOf(NBString const& path) { return NBSystemPath(path).bytes(); }

}  // namespace

TEST(TempFileLeftover, WhatCannotBeTakenBackIsNamedWhereItStays) {
    enum class Step { Discard, Undo, Finish };
    struct Case {
        char const* label;
        std::optional<Existing> placed;  // how it was placed, if it was
        Step step;
        bool replacedLeft;     // the old file stays under the temporary name
        bool madeLeft;         // the new file stays
        bool madeUnderFinal;   // ... under the final name
    } const cases[] = {
        {"not placed, discarded", std::nullopt, Step::Discard, false, true, false},
        {"not placed, taken back", std::nullopt, Step::Undo, false, true, false},
        {"placed under a free name, taken back", Existing::Keep, Step::Undo, false, true, true},
        {"held back, taken back", Existing::HoldBack, Step::Undo, true, true, true},
        {"held back, finished", Existing::HoldBack, Step::Finish, true, false, false},
    };
    for (Case const& c : cases) {
        TempDir dir;
        bool const replacing = c.placed == Existing::HoldBack;
        if (replacing) writeFile(dir / "a", "old");
        std::size_t const listed = orx::util::TemporaryRegistry::process().size();
        std::string temporary;
        {
            TempFile file;
            int const fd = file.open(dir.wide("a"), TempFile::Options());
            ASSERT_GE(fd, 0) << c.label;
            ASSERT_EQ(3, ::write(fd, "new", 3)) << c.label;
            if (c.placed) {
                ASSERT_EQ(0, file.place(*c.placed)) << c.label;
            }
            temporary = bytesOf(file.temporaryPath());
            ImmutableDirectory const immutable(dir.path());
            if (!immutable.made()) GTEST_SKIP() << "cannot make a directory immutable here: " << immutable.why();
            errno = 0;
            int const rc = c.step == Step::Discard ? file.discard() : c.step == Step::Undo ? file.undo() : file.finish();
            EXPECT_EQ(-1, rc) << c.label;
            EXPECT_EQ(EPERM, errno) << c.label;
            TempFile::Leftover const& left = file.leftover();
            EXPECT_EQ(EPERM, left.error) << c.label;
            EXPECT_EQ(c.replacedLeft ? temporary : std::string(), bytesOf(left.replaced)) << c.label;
            std::string const made = c.madeUnderFinal ? dir / "a" : temporary;
            EXPECT_EQ(c.madeLeft ? made : std::string(), bytesOf(left.made)) << c.label;
            EXPECT_EQ(c.madeUnderFinal, left.placed) << c.label;
            EXPECT_EQ(listed, orx::util::TemporaryRegistry::process().size()) << c.label << ": no signal removes it";
        }
        // Named as left, it stays after the object is gone.
        if (c.replacedLeft) {
            EXPECT_EQ("old", readFile(temporary)) << c.label;
        }
        if (c.madeLeft) {
            EXPECT_EQ("new", readFile(c.madeUnderFinal ? dir / "a" : temporary)) << c.label;
        }
    }
}
