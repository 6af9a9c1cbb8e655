#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "files/NBFileUtil.h"
#include "files/TempFile.h"
#include "tests/files/filesystem/TempDir.h"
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
