// A move that must not replace a file, on a file system without a rename
// that refuses to replace (NFS, many FUSE file systems: RENAME_NOREPLACE is
// refused with EINVAL), is a link and an unlink. When the unlink fails, the
// file has two names: the caller learns it, and a rename of the library's
// never passes for done. The system's refusals come from a filter in a
// forked child.
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "files/NBFileUtil.h"
#include "files/TempFile.h"
#include "tests/files/filesystem/TempDir.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/OtherUser.h"
#include "tests/support/RefusedCalls.h"

using orx::util::NBFileUtil;
using orx::util::TempFile;
using testsupport::RefusedCall;

namespace {

// No rename that refuses to replace, as on NFS.
RefusedCall const kNoNoReplace{__NR_renameat2, EINVAL, 4, RENAME_NOREPLACE};
// Every removal fails, as on a failing disk.
RefusedCall const kNoUnlinkat{__NR_unlinkat, EIO};
RefusedCall const kNoUnlink{__NR_unlink, EIO};

bool exists(std::string const& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

ino_t inodeOf(std::string const& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The number of the first check that failed in the child, or 0.
int firstFailed(std::initializer_list<bool> checks) {
    int number = 0;
    for (bool check : checks) {
        ++number;
        if (!check) return number;
    }
    return 0;
}

}  // namespace

TEST(SecondName, TheCallerLearnsThatTheOldNameStays) {
    struct Case {
        char const* label;
        bool unlinkFails;
    } const cases[] = {{"the unlink fails", true}, {"the unlink goes through", false}};
    for (auto const& c : cases) {
        TempDir dir;
        writeFile(dir / "from", "moved");
        int const failed = testsupport::exitCodeOfChild([&] {
            std::vector<RefusedCall> refused{kNoNoReplace};
            if (c.unlinkFails) refused.insert(refused.end(), {kNoUnlinkat, kNoUnlink});
            if (testsupport::refuseCalls(refused) != 0) return 100;
            bool fromLeft = !c.unlinkFails;
            errno = 0;
            int const rc = TempFile::renameNoReplace(dir.wide("from"), dir.wide("to"), &fromLeft);
            int const error = errno;
            return firstFailed({rc == 0, fromLeft == c.unlinkFails, !c.unlinkFails || error == EIO,
                                readFile(dir / "to") == "moved", exists(dir / "from") == c.unlinkFails,
                                !c.unlinkFails || inodeOf(dir / "from") == inodeOf(dir / "to")});
        });
        ASSERT_NE(100, failed) << "no system-call filter here";
        EXPECT_EQ(0, failed) << c.label << ": check " << failed;
    }
}

// A rename leaves the file under one name: where the old name cannot be
// removed, the new one goes again and the rename fails with the reason.
// Only where the new one cannot go either does the file keep both names,
// and the rename still fails.
TEST(SecondName, ARenameThatWouldLeaveTheOldNameFails) {
    TempDir dir;
    writeFile(dir / "from", "moved");
    int const failed = testsupport::exitCodeOfChild([&] {
        if (testsupport::refuseCalls({kNoNoReplace, kNoUnlinkat, kNoUnlink}) != 0) return 100;
        errno = 0;
        int const rc = NBFileUtil::rename(dir.wide("from"), dir.wide("to"));
        int const error = errno;
        return firstFailed({rc == -1, error == EIO, readFile(dir / "from") == "moved",
                            inodeOf(dir / "from") == inodeOf(dir / "to")});
    });
    ASSERT_NE(100, failed) << "no system-call filter here";
    EXPECT_EQ(0, failed) << "every removal fails: check " << failed;

    // The old name's directory cannot be written by the user who renames.
    if (!testsupport::canRunAsOtherUser()) GTEST_SKIP() << "only root can run a test as another user";
    TempDir other;
    ASSERT_EQ(0, ::chmod(other.path().c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((other / "readonly").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((other / "writable").c_str(), 0755));
    ASSERT_EQ(0, ::chown((other / "writable").c_str(), testsupport::kOtherUid, testsupport::kOtherGid));
    writeFile(other / "readonly/from", "moved");
    ASSERT_EQ(0, ::chown((other / "readonly/from").c_str(), testsupport::kOtherUid, testsupport::kOtherGid));
    int const asUser = testsupport::runAsOtherUser([&] {
        if (testsupport::refuseCalls({kNoNoReplace}) != 0) return 100;
        errno = 0;
        int const rc = NBFileUtil::rename(other.wide("readonly/from"), other.wide("writable/to"));
        int const error = errno;
        return firstFailed({rc == -1, error == EACCES, readFile(other / "readonly/from") == "moved",
                            !exists(other / "writable/to")});
    });
    ASSERT_NE(100, asUser) << "no system-call filter here";
    EXPECT_EQ(0, asUser) << "a directory the user cannot write: check " << asUser;
}
