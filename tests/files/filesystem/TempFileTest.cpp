#include <gtest/gtest.h>

#include <cerrno>

#include "files/NBFileUtil.h"
#include "files/TempFile.h"
#include "tests/files/filesystem/TempDir.h"

using orx::util::TempFile;

TEST(TempFile, SiblingNamesStayInTheDirectoryAndDiffer) {
    NBString a = TempFile::siblingName(L"dir/movie.mp4");
    NBString b = TempFile::siblingName(L"dir/movie.mp4");
    EXPECT_FALSE(a.equals(b));
    EXPECT_EQ(0, a.indexOf(L"dir/movie.mp4."));
    EXPECT_EQ(a.length() - 4, a.lastIndexOf(L".tmp"));
}

TEST(TempFile, CommitWithoutReplaceNeverReplacesAnExistingFile) {
    TempDir dir;
    writeFile(dir / "final", "old");
    writeFile(dir / "tmp", "new");
    errno = 0;
    EXPECT_EQ(-1, TempFile::commit(dir.wide("tmp"), dir.wide("final"), false));
    EXPECT_EQ(EEXIST, errno);
    EXPECT_EQ("old", readFile(dir / "final"));
    EXPECT_EQ("new", readFile(dir / "tmp"));
}

TEST(TempFile, CommitMovesIntoPlace) {
    TempDir dir;
    writeFile(dir / "tmp", "new");
    EXPECT_EQ(0, TempFile::commit(dir.wide("tmp"), dir.wide("final"), false));
    EXPECT_EQ("new", readFile(dir / "final"));
    EXPECT_FALSE(orx::util::NBFileUtil::fileExists(dir.wide("tmp")));

    writeFile(dir / "tmp2", "newer");
    EXPECT_EQ(0, TempFile::commit(dir.wide("tmp2"), dir.wide("final"), true));
    EXPECT_EQ("newer", readFile(dir / "final"));
    EXPECT_EQ(0, TempFile::syncParentDir(dir.wide("final")));
}
