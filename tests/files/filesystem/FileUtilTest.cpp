/*
 * Tests NBFileUtil's path, stdio and descriptor wrappers and NBAutoFile, judging each by what
 * lands on disk through plain POSIX calls and the TempDir helpers writeFile, readFile,
 * permissionsOf and names. The FileUtil fixture gives every test a new temporary directory and
 * sets umask to 022 for its length, so expected permission bits are fixed numbers. Much of the
 * weight is on copyFile: it must refuse any copy that would harm its destination, write through
 * symbolic and hard links into the existing file, and leave no temporary file behind. The one test
 * that lowers a process limit does so in a forked child, so the limit cannot reach other tests.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "TempDir.h"
#include "core/NBMBString.h"
#include "files/NBFileUtil.h"

using orx::util::FilePos;
using orx::util::NBAutoFile;
using orx::util::NBFileUtil;

namespace {

class FileUtil : public testing::Test {
protected:
    // umask is process-wide, so the old value is kept and put back in TearDown.
    void SetUp() override { m_oldMask = umask(022); }
    void TearDown() override { umask(m_oldMask); }

    TempDir m_dir;
    mode_t m_oldMask = 0;
};

TEST_F(FileUtil, OpenMapsPermissionBitsOfCreatedFiles) {
    struct Case {
        char const* name;
        int mode;
        mode_t expected;
    } const cases[] = {{"w", 0600, 0644}, {"wr", 0200, 0644}, {"r", 0400, 0444}, {"none", 0, 0}, {"x", 0100, 0100}};
    for (auto const& c : cases) {
        int fd = NBFileUtil::open(m_dir.wide(c.name), O_CREAT | O_RDWR, c.mode);
        ASSERT_GE(fd, 0) << c.name;
        NBFileUtil::close(fd);
        EXPECT_EQ(c.expected, permissionsOf(m_dir / c.name)) << c.name;
    }
    errno = 0;
    // Without O_CREAT a missing file fails with ENOENT, as open would.
    EXPECT_EQ(-1, NBFileUtil::open(m_dir.wide("missing"), O_RDONLY, 0600));
    EXPECT_EQ(ENOENT, errno);
}

TEST_F(FileUtil, StatDropsOneTrailingSlash) {
    ASSERT_EQ(0, mkdir((m_dir / "d").c_str(), 0755));
    struct stat64 st;
    EXPECT_EQ(0, NBFileUtil::stat64(m_dir.wide("d/"), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Dropping a slash must not break the root "/".
    EXPECT_EQ(0, NBFileUtil::stat64(NBString(L"/"), &st));
    // Only one trailing slash is dropped: "d//" becomes "d/", still a directory, while "f//"
    // becomes "f/", which fails because f is a plain file.
    EXPECT_EQ(0, NBFileUtil::stat64(m_dir.wide("d//"), &st));
    writeFile(m_dir / "f", "x");
    EXPECT_EQ(-1, NBFileUtil::stat64(m_dir.wide("f//"), &st)) << "f/ is not a directory";
}

TEST_F(FileUtil, KindTests) {
    ASSERT_EQ(0, mkdir((m_dir / "d").c_str(), 0755));
    writeFile(m_dir / "f", "abc");
    ASSERT_EQ(0, chmod((m_dir / "f").c_str(), 0444));
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string sockPath = m_dir / "s";
    // addr was zeroed, so a path shorter than sun_path also keeps its terminating zero.
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::copy(sockPath.begin(), sockPath.end(), addr.sun_path);
    ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr));

    EXPECT_TRUE(NBFileUtil::dirExists(m_dir.wide("d")));
    EXPECT_TRUE(NBFileUtil::dirExists(m_dir.wide("d/")));
    EXPECT_TRUE(NBFileUtil::dirExists(NBString(L"/")));
    EXPECT_FALSE(NBFileUtil::dirExists(m_dir.wide("f")));
    // A socket file and a device node are not directories.
    EXPECT_FALSE(NBFileUtil::dirExists(m_dir.wide("s")));
    EXPECT_FALSE(NBFileUtil::dirExists(NBString(L"/dev/null")));
    EXPECT_TRUE(NBFileUtil::isFile(m_dir.wide("f")));
    EXPECT_FALSE(NBFileUtil::isFile(m_dir.wide("d")));
    // isReadOnly is true for the 0444 file but false for the directory, and fileExists counts
    // directories too.
    EXPECT_TRUE(NBFileUtil::isReadOnly(m_dir.wide("f")));
    EXPECT_FALSE(NBFileUtil::isReadOnly(m_dir.wide("d")));
    EXPECT_TRUE(NBFileUtil::fileExists(m_dir.wide("d")));
    EXPECT_FALSE(NBFileUtil::fileExists(m_dir.wide("nothing")));
    EXPECT_EQ(3, NBFileUtil::getFileLen(m_dir.wide("f")).toINT64());
    // A missing file gives 0 length and 0 modified time, not an error value.
    EXPECT_EQ(0, NBFileUtil::getFileLen(m_dir.wide("nothing")).toINT64());
    EXPECT_NE(0, NBFileUtil::getModifiedTime(m_dir.wide("f")));
    EXPECT_EQ(0, NBFileUtil::getModifiedTime(m_dir.wide("nothing")));
    close(sock);
}

TEST_F(FileUtil, RenameRefusesToReplaceAnotherFile) {
    writeFile(m_dir / "a", "A");
    writeFile(m_dir / "b", "B");
    errno = 0;
    // rename refuses an existing target with EACCES and leaves both files as they were; renaming a
    // file onto its own name is success.
    EXPECT_EQ(-1, NBFileUtil::rename(m_dir.wide("a"), m_dir.wide("b")));
    EXPECT_EQ(EACCES, errno);
    EXPECT_EQ("A", readFile(m_dir / "a"));
    EXPECT_EQ("B", readFile(m_dir / "b"));
    EXPECT_EQ(0, NBFileUtil::rename(m_dir.wide("a"), m_dir.wide("a")));
    // renameAndOverwrite replaces b, and a no longer exists.
    EXPECT_EQ(0, NBFileUtil::renameAndOverwrite(m_dir.wide("a"), m_dir.wide("b")));
    EXPECT_EQ("A", readFile(m_dir / "b"));
    EXPECT_FALSE(NBFileUtil::fileExists(m_dir.wide("a")));
    EXPECT_EQ(0, NBFileUtil::rename(m_dir.wide("b"), m_dir.wide("c")));
    EXPECT_EQ("A", readFile(m_dir / "c"));
}

TEST_F(FileUtil, FopenRefusesDirectoryForReading) {
    errno = 0;
    // Opening a directory for reading fails with EISDIR instead of handing back a stream.
    EXPECT_EQ(nullptr, NBFileUtil::fopen(NBString(m_dir.path().c_str()), "r"));
    EXPECT_EQ(EISDIR, errno);
    writeFile(m_dir / "f", "hello");
    FILE* f = NBFileUtil::fopen(m_dir.wide("f"), "r");
    ASSERT_NE(nullptr, f);
    char buf[8] = {};
    // Only 5 of the 8 bytes asked for exist, so the read stops there and _feof turns true.
    EXPECT_EQ(5u, NBFileUtil::fread(buf, 1, sizeof buf, f));
    EXPECT_TRUE(NBFileUtil::_feof(f));
    // fseek reports success as true, and ftell then gives 1, so fgetc reads the second byte.
    EXPECT_TRUE(NBFileUtil::fseek(f, FilePos(1), SEEK_SET));
    EXPECT_EQ(1, NBFileUtil::ftell(f).toINT64());
    EXPECT_EQ('e', NBFileUtil::fgetc(f));
    EXPECT_TRUE(NBFileUtil::fclose(f));
    // These wrappers accept nullptr and return failure values: false, -1, true for end of file,
    // and 0 bytes.
    EXPECT_FALSE(NBFileUtil::fclose(nullptr));
    EXPECT_EQ(-1, NBFileUtil::fgetc(nullptr));
    EXPECT_TRUE(NBFileUtil::_feof(nullptr));
    EXPECT_EQ(-1, NBFileUtil::ftell(nullptr).toINT64());
    EXPECT_EQ(0u, NBFileUtil::fread(buf, 1, 1, nullptr));
}

TEST_F(FileUtil, ReadUntilDoneStopsAtEndOfPipe) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    ASSERT_EQ(3, write(fds[1], "abc", 3));
    close(fds[1]);
    char buf[10];
    // With the write end closed, readUntilDone returns the 3 bytes read and stops at end of file
    // although the buffer holds 10.
    EXPECT_EQ(3, NBFileUtil::readUntilDone(fds[0], buf, sizeof buf));
    close(fds[0]);
    EXPECT_EQ(-1, NBFileUtil::readUntilDone(-1, buf, sizeof buf));
}

TEST_F(FileUtil, ChsizeExtendsButNeverOverwrites) {
    std::string path = m_dir / "f";
    writeFile(path, "abcdef");
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // chsize returns the size asked for; asking for less than the file holds leaves its data
    // untouched.
    EXPECT_EQ(3, NBFileUtil::chsize(fd, FilePos(3)).toINT64());
    EXPECT_EQ("abcdef", readFile(path)) << "data inside the file stays";
    EXPECT_EQ(5, NBFileUtil::chsize(fd, FilePos(5)).toINT64());
    EXPECT_EQ("abcdef", readFile(path));
    EXPECT_EQ(6, NBFileUtil::chsize(fd, FilePos(6)).toINT64());
    EXPECT_EQ(std::string("abcdef\0", 7), readFile(path));
    EXPECT_EQ(9, NBFileUtil::chsize(fd, FilePos(9)).toINT64());
    EXPECT_EQ(std::string("abcdef\0\0\0\0", 10), readFile(path));
    close(fd);
    // An invalid descriptor gives -1.
    EXPECT_EQ(-1, NBFileUtil::chsize(-1, FilePos(0)).toINT64());
}

TEST_F(FileUtil, CopyFileLeavesAnExactCopy) {
    // A 40000-byte alphabet pattern, so any misplaced block would differ from the source.
    std::string big(40000, 'x');
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>('a' + i % 26);
    }
    writeFile(m_dir / "src", "short");
    writeFile(m_dir / "dst", big);
    // With failIfExists true an existing destination is refused and kept whole.
    EXPECT_FALSE(NBFileUtil::copyFile(m_dir.wide("src"), m_dir.wide("dst"), true));
    EXPECT_EQ(big, readFile(m_dir / "dst"));
    EXPECT_TRUE(NBFileUtil::copyFile(m_dir.wide("src"), m_dir.wide("dst"), false));
    EXPECT_EQ("short", readFile(m_dir / "dst")) << "no old tail after the copied bytes";

    writeFile(m_dir / "big", big);
    EXPECT_TRUE(NBFileUtil::copyFile(m_dir.wide("big"), m_dir.wide("new"), true));
    EXPECT_EQ(big, readFile(m_dir / "new"));
    // A new destination gets 0644 under the fixture's umask 022.
    EXPECT_EQ(0644u, permissionsOf(m_dir / "new"));
    EXPECT_FALSE(NBFileUtil::copyFile(m_dir.wide("missing"), m_dir.wide("other"), false));
}

TEST_F(FileUtil, CopyFileNeverDamagesTheDestinationWhenItCannotCopy) {
    writeFile(m_dir / "a", "precious");
    ASSERT_EQ(0, link((m_dir / "a").c_str(), (m_dir / "hard").c_str()));
    ASSERT_EQ(0, mkdir((m_dir / "dir").c_str(), 0755));
    struct Case {
        char const* from;
        char const* to;
    } const cases[] = {
        {"a", "a"},         // the file itself
        {"a", "./a"},       // another spelling of it
        {"a", "hard"},      // another name of the same file
        {"hard", "a"},
        {"missing", "a"},   // nothing to read
        {"dir", "a"},       // not a file
    };
    // Each case is tried with both failIfExists values, and a must read "precious" after every
    // attempt.
    for (Case const& c : cases) {
        for (bool failIfExists : {false, true}) {
            std::string const label = std::string(c.from) + " -> " + c.to;
            EXPECT_FALSE(NBFileUtil::copyFile(m_dir.wide(c.from), m_dir.wide(c.to), failIfExists)) << label;
            EXPECT_EQ("precious", readFile(m_dir / "a")) << label;
        }
    }
    // No temporary or other file was left: only the three names made before the loop.
    EXPECT_EQ((std::vector<std::string>{"a", "dir", "hard"}), m_dir.names());
}

TEST_F(FileUtil, CopyFileKeepsTheDestinationsLinkAndPermissions) {
    writeFile(m_dir / "src", "new data");
    writeFile(m_dir / "target", "old");
    ASSERT_EQ(0, chmod((m_dir / "target").c_str(), 0600));
    ASSERT_EQ(0, symlink("target", (m_dir / "link").c_str()));
    // The destination is a link to target; the copy must write through it.
    EXPECT_TRUE(NBFileUtil::copyFile(m_dir.wide("src"), m_dir.wide("link"), false));
    struct stat st;
    ASSERT_EQ(0, lstat((m_dir / "link").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link still names the file";
    EXPECT_EQ("new data", readFile(m_dir / "target"));
    // target keeps its own 0600 bits after the copy.
    EXPECT_EQ(0600u, permissionsOf(m_dir / "target"));
    EXPECT_EQ((std::vector<std::string>{"link", "src", "target"}), m_dir.names());
}

TEST_F(FileUtil, CopyFileOntoALinkIntoAMissingDirectoryFailsAsAnOpenWould) {
    writeFile(m_dir / "src", "data");
    ASSERT_EQ(0, symlink("missingdir/file.txt", (m_dir / "link").c_str()));
    errno = 0;
    // The link points into a directory that does not exist, so copyFile must fail with ENOENT as
    // opening the link would, without creating missingdir.
    EXPECT_FALSE(NBFileUtil::copyFile(m_dir.wide("src"), m_dir.wide("link"), false));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ((std::vector<std::string>{"link", "src"}), m_dir.names()) << "no file named missingdir";
}

TEST_F(FileUtil, CopyFileReachesTheDestinationWhateverItsNameAndLinks) {
    writeFile(m_dir / "src", "new");
    // A 250-byte destination name must still be copied to.
    std::string const longName(250, 'd');
    writeFile(m_dir / "old", "old text");
    ASSERT_EQ(0, link((m_dir / "old").c_str(), (m_dir / "second").c_str()));
    // Left by an earlier process with this one's id under the first names it tries.
    for (int n = 0; n <= 20; ++n) {
        // Twenty-one stale files, n from 0 to 20, each named old.<pid>-<n>.tmp with this process's
        // id.
        writeFile(m_dir / ("old." + std::to_string(getpid()) + "-" + std::to_string(n) + ".tmp"), "stale");
    }
    for (std::string const& to : {longName, std::string("old")}) {
        EXPECT_TRUE(NBFileUtil::copyFile(m_dir.wide("src"), m_dir.wide(to), false)) << to << ": " << strerror(errno);
        EXPECT_EQ("new", readFile(m_dir / to));
    }
    EXPECT_EQ("new", readFile(m_dir / "second")) << "the other name of the file sees the copy";
    // Worked count: src, the long name, old, second and the 21 stale files make 25, so every
    // temporary name the copies used is gone.
    EXPECT_EQ(25u, m_dir.names().size()) << "no temporary file left";
}

TEST_F(FileUtil, CreateAndRemoveDirectories) {
    // A backslash counts as a separator, so "a\\b/c" makes a, a/b and a/b/c.
    EXPECT_TRUE(NBFileUtil::createDir(m_dir.wide("a\\b/c")));
    EXPECT_TRUE(NBFileUtil::dirExists(m_dir.wide("a/b/c")));
    EXPECT_TRUE(NBFileUtil::createDir(m_dir.wide("a/b/c"))) << "an existing directory is success";
    writeFile(m_dir / "file", "x");
    EXPECT_FALSE(NBFileUtil::createDir(m_dir.wide("file")));
    EXPECT_FALSE(NBFileUtil::createDir(m_dir.wide("file/sub")));
    // createParentDir makes only the directories before the last name, here p and p/q.
    EXPECT_TRUE(NBFileUtil::createParentDir(m_dir.wide("p/q/name.txt")));
    EXPECT_TRUE(NBFileUtil::dirExists(m_dir.wide("p/q")));
    EXPECT_FALSE(NBFileUtil::fileExists(m_dir.wide("p/q/name.txt")));

    writeFile(m_dir / "a/b/c/f", "x");
    writeFile(m_dir / "outside", "keep");
    ASSERT_EQ(0, symlink((m_dir / "outside").c_str(), (m_dir / "a/b/link").c_str()));
    ASSERT_EQ(0, symlink((m_dir / "p").c_str(), (m_dir / "a/dirlink").c_str()));
    // a holds a link to a file and a link to a directory; removal deletes the links and keeps what
    // they point to.
    EXPECT_TRUE(NBFileUtil::removeDirRecursive(m_dir.wide("a")));
    EXPECT_FALSE(NBFileUtil::fileExists(m_dir.wide("a")));
    EXPECT_EQ("keep", readFile(m_dir / "outside"));
    EXPECT_TRUE(NBFileUtil::dirExists(m_dir.wide("p/q"))) << "a linked directory is not followed";
    // A missing directory counts as removed.
    EXPECT_TRUE(NBFileUtil::removeDirRecursive(m_dir.wide("missing")));

    EXPECT_EQ(0, NBFileUtil::mkdir(m_dir.wide("m"), 0755));
    EXPECT_TRUE(NBFileUtil::removeDir(m_dir.wide("m")));
    // removeDir and removeFile return false when there is nothing left to remove.
    EXPECT_FALSE(NBFileUtil::removeDir(m_dir.wide("m")));
    EXPECT_TRUE(NBFileUtil::removeFile(m_dir.wide("file")));
    EXPECT_FALSE(NBFileUtil::removeFile(m_dir.wide("file")));
}

TEST_F(FileUtil, FgetwcDecodesUtf8) {
    std::string path = m_dir / "u";
    // C3 A9 must come back as 0xE9, as the next check expects; then lead byte 0xC3 is followed by
    // 'A' (0x41), which cannot continue it.
    writeFile(path, "\xC3\xA9\xC3\x41z");
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(static_cast<wint_t>(0xE9), NBFileUtil::fgetwc(f, true));
    // The broken lead byte comes back alone, sign-extended as a signed char, and 'A' is then read
    // on its own.
    EXPECT_EQ(static_cast<wint_t>(static_cast<signed char>(0xC3)), NBFileUtil::fgetwc(f, true));
    EXPECT_EQ(static_cast<wint_t>('A'), NBFileUtil::fgetwc(f, true));
    EXPECT_EQ(static_cast<wint_t>('z'), NBFileUtil::fgetwc(f, true));
    // End of file gives -1.
    EXPECT_EQ(static_cast<wint_t>(-1), NBFileUtil::fgetwc(f, true));
    fclose(f);
}

TEST_F(FileUtil, Utf8HeaderIsSkippedOnlyWhenPresent) {
    writeFile(m_dir / "bom", "\xEF\xBB\xBFx");
    writeFile(m_dir / "plain", "ab");
    FILE* f = fopen((m_dir / "bom").c_str(), "rb");
    NBFileUtil::skipUTF8Header(f);
    EXPECT_EQ('x', fgetc(f));
    fclose(f);
    f = fopen((m_dir / "plain").c_str(), "rb");
    NBFileUtil::skipUTF8Header(f);
    EXPECT_EQ('a', fgetc(f));
    fclose(f);

    unsigned char const bytes[] = {0xEF, 0xBB, 0xBF, 'y'};
    unsigned char const* p = bytes;
    long length = 4;
    // In the buffer form a found header moves p past its 3 bytes and lowers length by 3, here from
    // 4 to 1.
    NBFileUtil::skipUTF8Header(p, length);
    EXPECT_EQ(bytes + 3, p);
    EXPECT_EQ(1, length);
    p = bytes;
    length = 3;
    NBFileUtil::skipUTF8Header(p, length);
    EXPECT_EQ(bytes + 3, p);
    length = 2;
    p = bytes;
    // With only 2 bytes the header cannot be complete, so p stays put.
    NBFileUtil::skipUTF8Header(p, length);
    EXPECT_EQ(bytes, p);
}

TEST_F(FileUtil, LogAppendsLines) {
    std::string path = m_dir / "log.txt";
    // log formats like printf and adds a newline to each line.
    EXPECT_TRUE(NBFileUtil::log(path.c_str(), "%s=%d", "a", 1));
    EXPECT_TRUE(NBFileUtil::log(path.c_str(), "b"));
    EXPECT_EQ("a=1\nb\n", readFile(path));
    // A missing directory is not created; log returns false.
    EXPECT_FALSE(NBFileUtil::log((m_dir / "no/dir/log").c_str(), "x"));
}

// Under a 16-byte file-size limit (in a child, so the limit stays there) a
// line that fits is logged and one that is cut off is a failure.
TEST_F(FileUtil, LogReportsALineCutOffByTheFileSizeLimit) {
    std::string const path = m_dir / "limited.txt";
    pid_t const child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        // SIGXFSZ is ignored so that writing past the limit fails with an error instead of ending
        // the child.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit const limit = {16, 16};
        // A 16-byte limit for the child only; the parent never lowers its own.
        setrlimit(RLIMIT_FSIZE, &limit);
        bool const fits = NBFileUtil::log(path.c_str(), "%s", "short");
        bool const cut = NBFileUtil::log(path.c_str(), "%s", "a line longer than what is left");
        _exit((fits ? 0 : 1) | (cut ? 2 : 0));
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: the short line failed, 2: the cut line was reported logged";
    // Worked size: "short" plus its newline is 6 bytes, leaving 10 for the cut line, so the file
    // stops at 16.
    EXPECT_EQ(16u, readFile(path).size());
}

TEST(NBAutoFile, OwnsOneDescriptor) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    {
        NBAutoFile a(fds[0]);
        NBAutoFile b(fds[1]);
        // reset from another NBAutoFile takes its descriptor, closes the one a held, and leaves b
        // at -1.
        a.reset(b);
        EXPECT_EQ(fds[1], a.get());
        EXPECT_EQ(-1, b.get());
        EXPECT_EQ(-1, fcntl(fds[0], F_GETFD)) << "the replaced descriptor was closed";
        // Resetting to the descriptor already held must not close it.
        a.reset(a.get());
        EXPECT_NE(-1, fcntl(fds[1], F_GETFD));
        // release hands the descriptor to the caller, who closes it; a then holds -1 and closes
        // nothing at scope end.
        int fd = a.release();
        EXPECT_EQ(-1, a.get());
        close(fd);
    }
}

}  // namespace
