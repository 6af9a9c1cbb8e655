#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <optional>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "core/NBSystemPath.h"
#include "files/NBFileUtil.h"
#include "files/TempFile.h"
#include "tests/files/filesystem/TempDir.h"
#include "tests/support/ChildWithin.h"
#include "tests/support/FullDisk.h"
#include "tests/support/OtherUser.h"

using orx::util::TempFile;
using Existing = orx::util::TempFile::Existing;

namespace {

TempFile::Options replacing() {
    TempFile::Options options;
    options.inPlaceAllowed = true;
    return options;
}

int replace(NBString const& path, std::string const& text, TempFile::Options const& options = replacing()) {
    return TempFile::replaceWith(path, text.data(), text.size(), options, Existing::Replace);
}

// Writes text through a fresh TempFile, ready to be placed.
int openWith(TempFile& file, NBString const& path, std::string const& text) {
    int const fd = file.open(path, TempFile::Options());
    return fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : -1;
}

}  // namespace

TEST(TempFile, KeepNeverReplacesAnExistingFileAndLeavesNothingBehind) {
    TempDir dir;
    writeFile(dir / "final", "old");
    {
        TempFile file;
        ASSERT_EQ(0, openWith(file, dir.wide("final"), "new"));
        errno = 0;
        EXPECT_EQ(-1, file.place(Existing::Keep));
        EXPECT_EQ(EEXIST, errno);
        EXPECT_EQ("old", readFile(dir / "final"));
    }
    EXPECT_EQ(std::vector<std::string>{"final"}, dir.names()) << "the unplaced file goes with its object";
}

TEST(TempFile, PlacesNewAndReplacedFiles) {
    TempDir dir;
    {
        TempFile file;
        ASSERT_EQ(0, openWith(file, dir.wide("final"), "new"));
        EXPECT_EQ(0, file.place(Existing::Keep));
    }
    EXPECT_EQ("new", readFile(dir / "final"));
    EXPECT_EQ(0, replace(dir.wide("final"), "newer"));
    EXPECT_EQ("newer", readFile(dir / "final"));
    EXPECT_EQ(std::vector<std::string>{"final"}, dir.names());
}

TEST(TempFile, HeldBackFileComesBackOnUndoAndGoesOnFinish) {
    TempDir dir;
    writeFile(dir / "a", "old a");
    for (bool keepNew : {false, true}) {
        TempFile fresh;
        TempFile replacing;
        ASSERT_EQ(0, openWith(fresh, dir.wide("b"), "new b"));
        ASSERT_EQ(0, openWith(replacing, dir.wide("a"), "new a"));
        ASSERT_EQ(0, fresh.place(Existing::HoldBack));
        ASSERT_EQ(0, replacing.place(Existing::HoldBack));
        EXPECT_EQ("new a", readFile(dir / "a"));
        if (keepNew) {
            fresh.finish();
            replacing.finish();
            EXPECT_EQ("new b", readFile(dir / "b"));
            EXPECT_EQ((std::vector<std::string>{"a", "b"}), dir.names());
        } else {
            replacing.undo();
            fresh.undo();
            EXPECT_EQ("old a", readFile(dir / "a"));
            EXPECT_EQ(std::vector<std::string>{"a"}, dir.names()) << "only what the run made goes";
        }
    }
}

// Another process may take a placed name before the take-back: the name then
// holds that process's file, which the take-back leaves alone; a replaced
// file goes back only to a free name. A file written under the name right
// after the placed one was removed gets its inode on most file systems, and
// is still not the placed file.
TEST(TempFile, TakeBackLeavesANameThatAnotherFileTookMeanwhile) {
    enum class Meanwhile { Replaced, Removed, RemovedAndWritten };
    struct Case {
        char const* name;
        Existing existing;
        bool oldFile;
        Meanwhile meanwhile;
        int undone;                // what undo() returns
        char const* left;          // under the name afterwards ("" for nothing)
        char const* leftAsTemporary;  // under the temporary name ("" for nothing)
    };
    Case const cases[] = {
        {"new file, replaced", Existing::Keep, false, Meanwhile::Replaced, 0, "other", ""},
        {"held back, replaced", Existing::HoldBack, true, Meanwhile::Replaced, -1, "other", "old"},
        {"held back, removed", Existing::HoldBack, true, Meanwhile::Removed, 0, "old", ""},
        {"new file, removed and written again", Existing::Keep, false, Meanwhile::RemovedAndWritten, 0, "other", ""},
        {"held back, removed and written again", Existing::HoldBack, true, Meanwhile::RemovedAndWritten, -1, "other",
         "old"},
    };
    for (Case const& c : cases) {
        TempDir dir;
        if (c.oldFile) writeFile(dir / "a", "old");
        TempFile file;
        ASSERT_EQ(0, openWith(file, dir.wide("a"), "new")) << c.name;
        ASSERT_EQ(0, file.place(c.existing)) << c.name;
        if (c.meanwhile == Meanwhile::Replaced) {
            writeFile(dir / "other", "other");
            ASSERT_EQ(0, ::rename((dir / "other").c_str(), (dir / "a").c_str())) << c.name;
        } else {
            ASSERT_EQ(0, ::unlink((dir / "a").c_str())) << c.name;
            if (c.meanwhile == Meanwhile::RemovedAndWritten) writeFile(dir / "a", "other");
        }
        errno = 0;
        EXPECT_EQ(c.undone, file.undo()) << c.name;
        if (c.undone != 0) {
            EXPECT_EQ(EEXIST, errno) << c.name;
        }
        EXPECT_EQ(c.left, readFile(dir / "a")) << c.name;
        if (*c.leftAsTemporary) {
            std::string const temporary = NBSystemPath(file.temporaryPath()).bytes();
            EXPECT_EQ(c.leftAsTemporary, readFile(temporary)) << c.name << ": named, and never removed";
            EXPECT_EQ(2u, dir.names().size()) << c.name;
        } else {
            EXPECT_EQ(std::vector<std::string>{"a"}, dir.names()) << c.name;
        }
    }
}

// The directory may be renamed while the file is written or placed: the
// move and the take-back happen where the directory is now, and nothing of
// the object's is left there.
TEST(TempFile, WorksWhereItsDirectoryWasMoved) {
    struct Case {
        char const* name;
        bool oldFile;
        bool placed;  // the directory moves after the placement, else before it
        Existing existing;
    };
    Case const cases[] = {
        {"unplaced", false, false, Existing::Keep},
        {"new file", false, true, Existing::Keep},
        {"replaced file", true, true, Existing::HoldBack},
        {"placed after the move", true, false, Existing::HoldBack},
    };
    for (Case const& c : cases) {
        TempDir dir;
        ASSERT_EQ(0, ::mkdir((dir / "out").c_str(), 0700));
        if (c.oldFile) writeFile(dir / "out/a", "old");
        TempFile file;
        ASSERT_EQ(0, openWith(file, dir.wide("out/a"), "new")) << c.name;
        if (c.placed) {
            ASSERT_EQ(0, file.place(c.existing)) << c.name;
        }
        ASSERT_EQ(0, ::rename((dir / "out").c_str(), (dir / "moved").c_str())) << c.name;
        if (!c.placed) {
            ASSERT_EQ(0, file.place(c.existing)) << c.name;
            EXPECT_EQ("new", readFile(dir / "moved/a")) << c.name;
        }
        EXPECT_EQ(0, file.undo()) << c.name;
        std::vector<std::string> const expected = c.oldFile ? std::vector<std::string>{"a"} : std::vector<std::string>{};
        EXPECT_EQ(expected, testsupport::namesIn(dir / "moved")) << c.name;
        if (c.oldFile) {
            EXPECT_EQ("old", readFile(dir / "moved/a")) << c.name;
        }
    }
}

TEST(TempFile, StaleTemporaryNamesOfAnEarlierProcessArePassedOver) {
    TempDir dir;
    // What a process that had this one's id left behind, under every name
    // this process would try first.
    for (int n = 0; n <= 1000; ++n) {
        writeFile(dir / ("state." + std::to_string(getpid()) + "-" + std::to_string(n) + ".tmp"), "stale");
    }
    EXPECT_EQ(0, replace(dir.wide("state"), "fresh")) << strerror(errno);
    EXPECT_EQ("fresh", readFile(dir / "state"));
    EXPECT_EQ(1002u, dir.names().size()) << "the stale files are not this process's to remove";
}

TEST(TempFile, AnyNameTheFileSystemTakesWorks) {
    TempDir dir;
    for (size_t length : {200u, 235u, 250u, 255u}) {
        std::string const name(length, 'n');
        for (bool exists : {false, true}) {
            if (exists) {
                writeFile(dir / name, "old");
            }
            EXPECT_EQ(0, replace(dir.wide(name), "new")) << length << " bytes: " << strerror(errno);
            EXPECT_EQ("new", readFile(dir / name));
            EXPECT_EQ(std::vector<std::string>{name}, dir.names());
        }
        unlink((dir / name).c_str());
    }
    errno = 0;
    EXPECT_EQ(-1, replace(dir.wide(std::string(256, 'n')), "new"));
    EXPECT_EQ(ENAMETOOLONG, errno) << "refused as an open would refuse it";
}

// Bytes that are not UTF-8, and a two-byte character that the temporary name
// cuts in half, in a name of exactly the length limit.
TEST(TempFile, NamesOfAnyBytesAtTheLengthLimitWork) {
    TempDir dir;
    std::string name(97, '\xe9');
    for (int n = 0; n < 77; ++n) name += "\xc3\xa9";
    name += ".xml";
    ASSERT_EQ(255u, name.size());
    NBString const wide = NBSystemPath::toNBString((dir / name).c_str());
    for (bool exists : {false, true}) {
        if (exists) writeFile(dir / name, "old");
        EXPECT_EQ(0, replace(wide, "new")) << strerror(errno);
        EXPECT_EQ("new", readFile(dir / name));
        EXPECT_EQ(std::vector<std::string>{name}, dir.names());
        TempFile open;
        ASSERT_GE(open.open(wide, TempFile::Options()), 0);
        open.discard();
        EXPECT_EQ(std::vector<std::string>{name}, dir.names());
    }
}

TEST(TempFile, FileWithSeveralNamesIsRewrittenInPlaceWithoutAnOldTail) {
    TempDir dir;
    writeFile(dir / "a", "a long old text");
    ASSERT_EQ(0, link((dir / "a").c_str(), (dir / "b").c_str()));
    EXPECT_EQ(0, replace(dir.wide("a"), "new"));
    EXPECT_EQ("new", readFile(dir / "a"));
    EXPECT_EQ("new", readFile(dir / "b")) << "every name of the file has the new text";
    EXPECT_EQ(0, replace(dir.wide("b"), "a longer new text"));
    EXPECT_EQ("a longer new text", readFile(dir / "a"));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), dir.names());
}

TEST(TempFile, FileWrittenInPlaceWithoutRoomForTheNewTextStaysWhole) {
    TempDir dir;
    std::string const old(30, 'o');
    writeFile(dir / "a", old);
    ASSERT_EQ(0, link((dir / "a").c_str(), (dir / "b").c_str()));
    pid_t const child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{40, 40};
        setrlimit(RLIMIT_FSIZE, &limit);
        int const rc = replace(dir.wide("a"), std::string(60, 'n'));
        _exit(rc == -1 && errno == EFBIG ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "refused with EFBIG before any byte was written";
    EXPECT_EQ(old, readFile(dir / "a"));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), dir.names());
}

TEST(TempFile, SymbolicLinksAreFollowedLinkByLinkAsAnOpenWould) {
    TempDir dir;
    ASSERT_EQ(0, mkdir((dir / "sub").c_str(), 0755));
    ASSERT_EQ(0, symlink("sub/target", (dir / "link").c_str()));
    ASSERT_EQ(0, symlink("../link", (dir / "sub/second").c_str()));
    EXPECT_EQ(0, replace(dir.wide("sub/second"), "through two links"));
    EXPECT_EQ("through two links", readFile(dir / "sub/target"));
    struct stat st;
    ASSERT_EQ(0, lstat((dir / "link").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the links stay";

    ASSERT_EQ(0, symlink("missingdir/file.txt", (dir / "dangling").c_str()));
    errno = 0;
    EXPECT_EQ(-1, replace(dir.wide("dangling"), "x"));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ((std::vector<std::string>{"dangling", "link", "sub"}), dir.names());
}

// The cases that need a writer other than the file's owner: run by root
// through a forked child, else skipped.
TEST(TempFile, ReplacedFileKeepsOwnerGroupAndMode) {
    if (!testsupport::canRunAsOtherUser()) {
        GTEST_SKIP() << "needs root to make files of other users and to write as another user";
    }
    TempDir dir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0777));
    struct Case {
        char const* label;
        mode_t mode;
        bool writerIsOther;
    } const cases[] = {
        {"a service's private file written back by root", 0600, false},
        {"a shared file written by a user who does not own it", 0666, true},
    };
    for (Case const& c : cases) {
        std::string const path = dir / "app.xml";
        writeFile(path, "old");
        ASSERT_EQ(0, chown(path.c_str(), testsupport::kOwnerUid, testsupport::kOwnerGid));
        ASSERT_EQ(0, chmod(path.c_str(), c.mode));
        NBString const wide = dir.wide("app.xml");
        auto const write = [&] { return replace(wide, "new") == 0 ? 0 : 1; };
        EXPECT_EQ(0, c.writerIsOther ? testsupport::runAsOtherUser(write) : write()) << c.label;
        struct stat st;
        ASSERT_EQ(0, stat(path.c_str(), &st));
        EXPECT_EQ("new", readFile(path)) << c.label;
        EXPECT_EQ(testsupport::kOwnerUid, st.st_uid) << c.label;
        EXPECT_EQ(testsupport::kOwnerGid, st.st_gid) << c.label;
        EXPECT_EQ(c.mode, st.st_mode & 07777) << c.label;
        EXPECT_EQ(std::vector<std::string>{"app.xml"}, dir.names()) << c.label;
    }
}

namespace {

// An access control list as the system stores it in an extended attribute.
std::string accessList(std::vector<std::array<uint32_t, 3>> const& entries) {
    std::string bytes;
    auto const put = [&](uint32_t value, size_t size) { bytes.append(reinterpret_cast<char const*>(&value), size); };
    put(2, 4);  // version
    for (auto const& entry : entries) {
        put(entry[0], 2);  // tag
        put(entry[1], 2);  // permissions
        put(entry[2], 4);  // user or group id
    }
    return bytes;
}

uint32_t const kAnyId = 0xffffffffu;
char const* const kAccessList = "system.posix_acl_access";

std::string accessListOf(std::string const& path) {
    char bytes[512];
    ssize_t const length = getxattr(path.c_str(), kAccessList, bytes, sizeof bytes);
    return length < 0 ? std::string() : std::string(bytes, static_cast<size_t>(length));
}

}  // namespace

// With an access control list the mode's group bits are only its mask: the
// replaced file keeps the list itself, and one inherited from the directory
// does not grant what the old file did not.
TEST(TempFile, ReplacedFileKeepsItsAccessListAndGetsNoOther) {
    TempDir dir;
    std::string const path = dir / "app.xml";
    writeFile(path, "old");
    // Owner rw, one other user rw, the file's group nothing, mask rw, others nothing.
    std::string const list =
        accessList({{0x01, 6, kAnyId}, {0x02, 6, 43210}, {0x04, 0, kAnyId}, {0x10, 6, kAnyId}, {0x20, 0, kAnyId}});
    if (setxattr(path.c_str(), kAccessList, list.data(), list.size(), 0) != 0) {
        GTEST_SKIP() << "no access control lists here: " << strerror(errno);
    }
    mode_t const mode = permissionsOf(path);
    EXPECT_EQ(0, replace(dir.wide("app.xml"), "new")) << strerror(errno);
    EXPECT_EQ("new", readFile(path));
    EXPECT_EQ(mode, permissionsOf(path));
    EXPECT_TRUE(accessListOf(path) == list) << "the file's group would get what the list denied it";

    ASSERT_EQ(0, mkdir((dir / "shared").c_str(), 0755));
    std::string const inherited =
        accessList({{0x01, 7, kAnyId}, {0x02, 7, 43210}, {0x04, 5, kAnyId}, {0x10, 7, kAnyId}, {0x20, 5, kAnyId}});
    ASSERT_EQ(0, setxattr((dir / "shared").c_str(), "system.posix_acl_default", inherited.data(), inherited.size(), 0));
    std::string const plain = dir / "shared/plain";
    writeFile(plain, "old");
    ASSERT_EQ(0, removexattr(plain.c_str(), kAccessList));
    ASSERT_EQ(0, chmod(plain.c_str(), 0640));
    EXPECT_EQ(0, replace(dir.wide("shared/plain"), "new")) << strerror(errno);
    EXPECT_EQ(0640u, permissionsOf(plain));
    EXPECT_EQ("", accessListOf(plain)) << "no other user may read what only the owner and group could";
}

// A shared directory with the sticky bit (/tmp): a writer other than the owner
// of the file under the wanted name never takes it over; it writes into it
// only where the file's mode lets it.
TEST(TempFile, AnotherUsersFileInAStickyDirectoryIsNeverTakenOver) {
    if (!testsupport::canRunAsOtherUser()) {
        GTEST_SKIP() << "needs root to make files of other users and to write as another user";
    }
    struct Case {
        char const* label;
        mode_t mode;
        bool inPlaceAllowed;
        int expected;  // 0, or the errno of the refusal
    } const cases[] = {
        {"a private file", 0644, true, EACCES},
        {"a private file, never written in place", 0644, false, EPERM},
        {"a file all may write", 0666, true, 0},
        {"a file all may write, never written in place", 0666, false, EPERM},
    };
    for (Case const& c : cases) {
        TempDir dir;
        ASSERT_EQ(0, chmod(dir.path().c_str(), 01777));
        std::string const path = dir / "shared.xml";
        writeFile(path, "the owner's text");
        ASSERT_EQ(0, chown(path.c_str(), testsupport::kOwnerUid, testsupport::kOwnerGid));
        ASSERT_EQ(0, chmod(path.c_str(), c.mode));
        TempFile::Options options;
        options.inPlaceAllowed = c.inPlaceAllowed;
        NBString const wide = dir.wide("shared.xml");
        int const result = testsupport::runAsOtherUser([&] { return replace(wide, "new", options) == 0 ? 0 : errno; });
        EXPECT_EQ(c.expected, result) << c.label;
        EXPECT_EQ(c.expected == 0 ? "new" : "the owner's text", readFile(path)) << c.label;
        struct stat st;
        ASSERT_EQ(0, stat(path.c_str(), &st));
        EXPECT_EQ(testsupport::kOwnerUid, st.st_uid) << c.label;
        EXPECT_EQ(c.mode, st.st_mode & 07777) << c.label;
        EXPECT_EQ(std::vector<std::string>{"shared.xml"}, dir.names()) << c.label;
    }
}

TEST(TempFile, WritableFileInADirectoryTheWriterMayNotWriteIsRewrittenInPlace) {
    TempDir dir;
    ASSERT_EQ(0, mkdir((dir / "etc").c_str(), 0755));
    std::string const path = dir / "etc/app.xml";
    writeFile(path, "old text that is longer");
    ASSERT_EQ(0, chmod(path.c_str(), 0666));
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    NBString const wide = dir.wide("etc/app.xml");
    auto const write = [&] { return replace(wide, "new") == 0 ? 0 : 1; };
    if (testsupport::canRunAsOtherUser()) {
        EXPECT_EQ(0, testsupport::runAsOtherUser(write));
    } else {
        ASSERT_EQ(0, chmod((dir / "etc").c_str(), 0555));
        EXPECT_EQ(0, write());
        chmod((dir / "etc").c_str(), 0755);
    }
    EXPECT_EQ("new", readFile(path));
    EXPECT_EQ(std::vector<std::string>{"app.xml"}, testsupport::namesIn(dir / "etc"));
}

// A FIFO under the name of a file written in place (a configuration, a
// rotation state) holds no bytes to replace: it is refused at once, whether
// or not a reader has it open, and nobody reads a word.
TEST(TempFile, AFifoIsRefusedInPlaceWithoutWaitingForAReader) {
    for (bool reader : {false, true}) {
        TempDir dir;
        std::string const path = dir / "state";
        ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
        int const readEnd = reader ? open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        ASSERT_EQ(reader, readEnd >= 0);
        NBString const wide = dir.wide("state");
        std::optional<int> const refusal =
            testsupport::childWithin([&] { return replace(wide, "new") == 0 ? 0 : errno; });
        std::string const label = reader ? "with a reader" : "without a reader";
        ASSERT_TRUE(refusal.has_value()) << "the write waited, " << label;
        EXPECT_EQ(EINVAL, *refusal) << label;
        if (reader) {
            char byte = 0;
            EXPECT_EQ(0, read(readEnd, &byte, 1));
            close(readEnd);
        }
        struct stat st;
        ASSERT_EQ(0, lstat(path.c_str(), &st));
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << label;
        EXPECT_EQ(std::vector<std::string>{"state"}, dir.names()) << label;
    }
}

TEST(TempFile, NoReplaceRenameRefusesAnExistingName) {
    TempDir dir;
    writeFile(dir / "from", "new");
    writeFile(dir / "to", "old");
    errno = 0;
    EXPECT_EQ(-1, TempFile::renameNoReplace(dir.wide("from"), dir.wide("to")));
    EXPECT_EQ(EEXIST, errno);
    EXPECT_EQ("old", readFile(dir / "to"));
    EXPECT_EQ(0, TempFile::renameNoReplace(dir.wide("from"), dir.wide("moved")));
    EXPECT_EQ("new", readFile(dir / "moved"));
}

// --- the edges a file system sets: links, lengths, room ---------------------

TEST(TempFile, LinkLoopIsAnErrorNotAHang) {
    TempDir dir;
    ASSERT_EQ(0, symlink("b", (dir / "a").c_str()));
    ASSERT_EQ(0, symlink("a", (dir / "b").c_str()));
    ASSERT_EQ(0, symlink("self/x", (dir / "self").c_str()));
    for (char const* name : {"a", "self"}) {
        errno = 0;
        EXPECT_EQ(-1, replace(dir.wide(name), "x")) << name;
        EXPECT_EQ(ELOOP, errno) << name;
    }
    EXPECT_EQ((std::vector<std::string>{"a", "b", "self"}), dir.names());
}

// A final path that a plain open takes, in a directory whose own path leaves
// little room: the temporary name must fit in the path length limit too.
TEST(TempFile, AnyPathTheFileSystemTakesWorks) {
    TempDir dir;
    std::string deep = dir.path();
    std::string const part(200, 'd');
    while (deep.size() + 1 + part.size() < PATH_MAX - 40) {
        deep += "/" + part;
        ASSERT_EQ(0, mkdir(deep.c_str(), 0755)) << strerror(errno);
    }
    for (size_t room : {1u, 10u, 30u}) {
        std::string const path = deep + "/" + std::string(PATH_MAX - 1 - deep.size() - 1 - room, 'n');
        ASSERT_LT(path.size(), static_cast<size_t>(PATH_MAX));
        for (bool exists : {false, true}) {
            if (exists) writeFile(path, "old");
            EXPECT_EQ(0, replace(NBString(path.c_str()), "new")) << path.size() << " bytes: " << strerror(errno);
            EXPECT_EQ("new", readFile(path)) << path.size();
            EXPECT_EQ(1u, testsupport::namesIn(deep).size()) << path.size();
        }
        unlink(path.c_str());
    }
}


// A full disk refuses the new text: the old file stays whole and nothing is
// left, whether the file is replaced, rewritten in place or copied onto.
TEST(TempFile, FullDiskKeepsTheOldFileWholeAndLeavesNothing) {
    testsupport::FullDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    std::string const old(8192, 'o');
    std::string const bigger(64 * 1024, 'n');
    writeFile(disk / "plain", old);
    writeFile(disk / "linked", old);
    ASSERT_EQ(0, link((disk / "linked").c_str(), (disk / "second").c_str()));
    writeFile(disk / "copied", old);
    disk.fill(16 * 1024);
    std::vector<std::string> const before = disk.names();
    for (char const* name : {"plain", "linked"}) {
        errno = 0;
        EXPECT_EQ(-1, replace(disk.wide(name), bigger)) << name;
        EXPECT_EQ(ENOSPC, errno) << name;
        EXPECT_EQ(old, readFile(disk / name)) << name;
    }
    // A source larger than the room left.
    EXPECT_FALSE(orx::util::NBFileUtil::copyFile(NBString("/proc/self/exe"), disk.wide("copied"), false));
    EXPECT_EQ(old, readFile(disk / "copied"));
    EXPECT_EQ(before, disk.names()) << "no temporary file is left";
}

// --- several writers of one file ---------------------------------------------

// Two writers of a file written in place: the second waits for the first to
// end, so the file ends as one of the two texts, never the short one with the
// long one's tail.
TEST(TempFile, InPlaceWritersOfOneFileTakeTurns) {
    TempDir dir;
    writeFile(dir / "a", "old");
    ASSERT_EQ(0, link((dir / "a").c_str(), (dir / "b").c_str()));
    std::string const longer(4096, 'L');
    std::string const shorter(100, 's');
    TempFile first;
    int const fd = first.open(dir.wide("a"), replacing(), static_cast<long long>(longer.size()));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(first.inPlace());
    ASSERT_EQ(static_cast<ssize_t>(longer.size()), write(fd, longer.data(), longer.size()));
    auto second = std::async(std::launch::async, [&] { return replace(dir.wide("b"), shorter); });
    // Long enough for a second writer that does not wait to be done.
    bool const secondWaited = second.wait_for(std::chrono::seconds(1)) == std::future_status::timeout;
    EXPECT_EQ(0, first.place(Existing::Replace));
    EXPECT_EQ(0, second.get());
    EXPECT_TRUE(secondWaited) << "the second writer ran while the first one was writing";
    std::string const result = readFile(dir / "a");
    EXPECT_TRUE(result == shorter) << result.size() << " bytes, " << std::count(result.begin(), result.end(), 's')
                                   << " of them the second writer's";
}

// Threads and processes replacing one file, copying onto one destination:
// every reader finds one whole version and no temporary file is left.
TEST(TempFile, ManyWritersOfOneFileLeaveOneWholeVersion) {
    TempDir dir;
    writeFile(dir / "shared", "old");
    writeFile(dir / "linked", "old");
    ASSERT_EQ(0, link((dir / "linked").c_str(), (dir / "other-name").c_str()));
    std::vector<std::string> versions;
    for (int n = 0; n < 6; ++n) {
        versions.push_back(std::string(static_cast<size_t>(1000 + 3000 * (n % 3)), static_cast<char>('a' + n)));
        writeFile(dir / ("source" + std::to_string(n)), versions.back());
    }
    auto const isVersion = [&](std::string const& text) {
        return std::find(versions.begin(), versions.end(), text) != versions.end();
    };
    auto const writeAll = [&](int n) {
        bool ok = true;
        for (int round = 0; round < 20; ++round) {
            std::string const& text = versions[static_cast<size_t>(n)];
            ok = replace(dir.wide("shared"), text) == 0 && ok;
            ok = replace(dir.wide("linked"), text) == 0 && ok;
            ok = orx::util::NBFileUtil::copyFile(dir.wide("source" + std::to_string(n)), dir.wide("copied"), false) &&
                 ok;
        }
        return ok;
    };
    std::vector<pid_t> children;
    for (int n = 0; n < 2; ++n) {
        pid_t const child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(writeAll(n) ? 0 : 1);
        children.push_back(child);
    }
    std::vector<std::future<bool>> threads;
    for (int n = 2; n < 6; ++n) threads.push_back(std::async(std::launch::async, writeAll, n));
    for (auto& thread : threads) EXPECT_TRUE(thread.get());
    for (pid_t child : children) {
        int status = -1;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    for (char const* name : {"shared", "linked", "copied"}) {
        EXPECT_TRUE(isVersion(readFile(dir / name))) << name;
    }
    EXPECT_EQ(readFile(dir / "linked"), readFile(dir / "other-name"));
    EXPECT_EQ(10u, dir.names().size()) << "no temporary file is left";
}
