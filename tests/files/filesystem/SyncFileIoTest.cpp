/*
 * Runs SimpleOrxSyncFileIo against real files: opening and stat filling, positioned reads and
 * writes, refused arguments, the stat mode filter, and directory create, list, rename and remove.
 * The fixture sets umask 022 before each test and restores the previous mask afterwards, so the
 * modes of created files are predictable. Refusals are checked by capturing the assertion reports
 * printed to stdout. The last test uses FakeFileIo, which counts the closes made through it, to
 * check when IoAutoFile closes its descriptor.
 */
#include <sys/mman.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "TempDir.h"
#include "core/NBMBString.h"
#include "files/ORXSyncFileIo.h"
#include "tests/support/FakeFileIo.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

class SyncFileIo : public testing::Test {
protected:
    // With umask 022 set, a created file's mode depends only on the mode the code asks for.
    void SetUp() override { m_oldMask = umask(022); }
    void TearDown() override { umask(m_oldMask); }

    SimpleOrxSyncFileIo m_io{orx::util::VERBOSE_NONE};
    TempDir m_dir;
    // The mask in force before the test, put back by TearDown.
    mode_t m_oldMask = 0;
};

TEST_F(SyncFileIo, OpenCreatesWithMappedModeAndFillsStat) {
    struct stat64 st;
    // Asked for 0600, the file ends as 0644, so the requested mode is not used as given.
    int fd = m_io.open(m_dir.wide("out"), O_CREAT | O_RDWR, 0600, &st);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, st.st_size);
    EXPECT_EQ(0644u, permissionsOf(m_dir / "out"));
    EXPECT_EQ(0, m_io.close(fd, true));
    errno = 0;
    // A failing open returns -1 and leaves errno set to the system's reason.
    EXPECT_EQ(-1, m_io.open(m_dir.wide("missing"), O_RDONLY, 0400, nullptr));
    EXPECT_EQ(ENOENT, errno);
}

TEST_F(SyncFileIo, PositionedReadAndWrite) {
    int fd = m_io.open(m_dir.wide("f"), O_CREAT | O_RDWR, 0600, nullptr);
    ASSERT_GE(fd, 0);
    // Trace: hello at 0, xyz at 10, then EEE at 1 gives hEEEo, five zero bytes of the gap, and
    // xyz: 13 bytes in all.
    EXPECT_EQ(5, m_io.write(fd, 0, "hello", 5));
    EXPECT_EQ(3, m_io.write(fd, 10, "xyz", 3));
    EXPECT_EQ(3, m_io.write(fd, 1, "EEE", 3));
    char buf[16] = {};
    EXPECT_EQ(13, m_io.read(fd, 0, buf, sizeof buf));
    EXPECT_EQ(std::string("hEEEo\0\0\0\0\0xyz", 13), std::string(buf, 13));
    EXPECT_EQ(3, m_io.read(fd, 10, buf, 10)) << "a read crossing the end stops there";
    EXPECT_EQ(0, m_io.read(fd, 100, buf, 10)) << "past the end";
    // A length beyond INT_MAX can never come back as a negative count. The
    // kernel may check the whole buffer, so it must really be that large:
    // reserved address space, not memory.
    void* big = mmap(nullptr, 0x100000000ull, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                     -1, 0);
    // If the 4 GiB reservation fails, the oversized-length check is simply skipped.
    if (big != MAP_FAILED) {
        // A 0xFFFFFFFF length, beyond INT_MAX, still returns the 13 bytes actually read.
        EXPECT_EQ(13, m_io.read(fd, 0, big, 0xFFFFFFFFu));
        munmap(big, 0x100000000ull);
    }
    // After truncating to 4 bytes, only hEEE is left to read.
    EXPECT_EQ(0, m_io.truncate(fd, 4));
    EXPECT_EQ(4, m_io.read(fd, 0, buf, sizeof buf));
    // A negative offset is refused with a negative result.
    EXPECT_LT(m_io.read(fd, -5, buf, 1), 0);
    m_io.close(fd, false);
}

TEST_F(SyncFileIo, MisuseIsRefused) {
    char buf[4];
    int fd = m_io.open(m_dir.wide("f"), O_CREAT | O_RDWR, 0600, nullptr);
    // Each refused call below prints an assertion report; capturing stdout lets the test find all
    // five.
    CaptureStdout();
    EXPECT_EQ(-1, m_io.read(fd, 0, nullptr, 4));
    EXPECT_EQ(-1, m_io.write(fd, 0, nullptr, 4));
    struct stat64* none = nullptr;
    EXPECT_EQ(-1, m_io.fstat(fd, none, IOrxFileIo::MODE_ANY));
    EXPECT_EQ(-1, m_io.stat(m_dir.wide("f"), none, IOrxFileIo::MODE_ANY));
    EXPECT_EQ(-1, m_io.remove(m_dir.wide("f"), static_cast<IOrxFileAdaptor::RemoveFlags>(2), true));
    std::string reports = GetCapturedStdout();
    for (int line : {172, 201, 225, 246, 285}) {
        EXPECT_NE(std::string::npos, reports.find("Assert failed in server/ORXSyncFileIo line " + std::to_string(line)))
            << line;
    }
    // Remove flags of value 2 are refused and delete nothing.
    EXPECT_TRUE(orx::util::NBFileUtil::fileExists(m_dir.wide("f"))) << "flags 2 touch nothing";
    // A negative descriptor is returned as is, instead of -1.
    EXPECT_EQ(-7, m_io.read(-7, 0, buf, 4)) << "a negative descriptor comes back unchanged";
    EXPECT_EQ(-3, m_io.write(-3, 0, buf, 4));
    struct stat64 st;
    EXPECT_EQ(-2, m_io.fstat(-2, &st, IOrxFileIo::MODE_ANY));
    m_io.close(fd, false);
}

TEST_F(SyncFileIo, StatModeTable) {
    ASSERT_EQ(0, mkdir((m_dir / "d").c_str(), 0755));
    writeFile(m_dir / "f", "abc");
    struct Case {
        char const* name;
        int mode;
        int result;
    } const cases[] = {{"d", 0, -1},  {"d", 1, 0},   {"d", -1, 0},  {"d", 2, -1},  {"f", 0, 0},
                       {"f", 1, -1},  {"f", -1, 0},  {"f", 2, -1},  {"d/", 1, 0},  {"none", -1, -1}};
    // By the cases, mode 0 accepts only a non-directory, 1 only a directory, -1 either, and 2
    // neither. A trailing slash still names the directory, and a missing path always gives -1.
    for (auto const& c : cases) {
        struct stat64 st;
        EXPECT_EQ(c.result, m_io.stat(m_dir.wide(c.name), &st, static_cast<IOrxFileIo::Mode>(c.mode)))
            << c.name << " mode " << c.mode;
    }
    int fd = open((m_dir / "f").c_str(), O_RDONLY);
    int dfd = open((m_dir / "d").c_str(), O_RDONLY);
    struct stat64 st;
    EXPECT_EQ(0, m_io.fstat(fd, &st, IOrxFileIo::MODE_NOT_DIR));
    EXPECT_EQ(3, st.st_size);
    EXPECT_EQ(-1, m_io.fstat(fd, &st, IOrxFileIo::MODE_DIR));
    EXPECT_EQ(0, m_io.fstat(dfd, &st, IOrxFileIo::MODE_DIR));
    EXPECT_EQ(-1, m_io.fstat(dfd, &st, IOrxFileIo::MODE_NOT_DIR));
    close(fd);
    close(dfd);
}

TEST_F(SyncFileIo, RemoveCreateRenameAndReadDir) {
    // The second call finds a/b already there and still returns 0; the first makes the missing
    // parent a as well.
    EXPECT_EQ(0, m_io.createDir(m_dir.wide("a/b")));
    EXPECT_EQ(0, m_io.createDir(m_dir.wide("a/b")));
    writeFile(m_dir / "a/b/x", "1");
    writeFile(m_dir / "a/y", "2");

    std::vector<NBString> names{NBString(L"kept")};
    // readDir appends after the existing kept entry, and the order it lists entries in is not
    // fixed, so only the new part is sorted.
    EXPECT_EQ(0, m_io.readDir(m_dir.wide("a"), names));
    std::vector<std::string> got;
    for (auto const& n : names) {
        got.push_back(n.toMultiByte().c_str());
    }
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ("kept", got[0]);
    std::sort(got.begin() + 1, got.end());
    EXPECT_EQ("b", got[1]);
    EXPECT_EQ("y", got[2]);
    names.clear();
    EXPECT_EQ(0, m_io.readDir(m_dir.wide("a/"), names));
    EXPECT_EQ(2u, names.size());
    // A failed readDir returns -1 and leaves the vector as it was.
    EXPECT_EQ(-1, m_io.readDir(m_dir.wide("missing"), names));
    EXPECT_EQ(2u, names.size());

    // rename replaces an existing target: x now holds y's text.
    EXPECT_EQ(0, m_io.rename(m_dir.wide("a/y"), m_dir.wide("a/b/x")));
    EXPECT_EQ("2", readFile(m_dir / "a/b/x"));
    // A non-empty directory is refused, and so is removing a file that is already gone.
    EXPECT_EQ(-1, m_io.remove(m_dir.wide("a/b"), IOrxFileAdaptor::REMOVE_DIR, true));
    EXPECT_EQ(0, m_io.remove(m_dir.wide("a/b/x"), IOrxFileAdaptor::REMOVE_FILE, true));
    EXPECT_EQ(-1, m_io.remove(m_dir.wide("a/b/x"), IOrxFileAdaptor::REMOVE_FILE, true));
    EXPECT_EQ(0, m_io.remove(m_dir.wide("a/b"), IOrxFileAdaptor::REMOVE_DIR, true));
    writeFile(m_dir / "a/z", "3");
    // The recursive flag removes a directory together with the files still inside it.
    EXPECT_EQ(0, m_io.remove(m_dir.wide("a"), IOrxFileAdaptor::REMOVE_DIR_RECURSIVE, false));
    EXPECT_FALSE(orx::util::NBFileUtil::fileExists(m_dir.wide("a")));
}

// IoAutoFile closes on scope exit only what it opened successfully. release() hands the descriptor
// to the caller, leaves get() at -1 and closes nothing, so the caller must close the descriptor
// itself.
TEST(IoAutoFile, ClosesWhatItOpened) {
    testsupport::FakeFileIo io;
    io.addFile("/in", {1, 2, 3});
    {
        IoAutoFile file(&io, NBString(L"/in"), O_RDONLY, 0400, nullptr);
        EXPECT_GE(file.get(), 0);
    }
    EXPECT_EQ(1, io.count(testsupport::FakeFileIo::CLOSE));
    {
        IoAutoFile file(&io, NBString(L"/missing"), O_RDONLY, 0400, nullptr);
        EXPECT_EQ(-1, file.get());
    }
    EXPECT_EQ(1, io.count(testsupport::FakeFileIo::CLOSE)) << "a failed open closes nothing";
    int fd;
    {
        IoAutoFile file(&io, NBString(L"/in"), O_RDONLY, 0400, nullptr);
        fd = file.release();
        EXPECT_EQ(-1, file.get());
    }
    EXPECT_EQ(1, io.count(testsupport::FakeFileIo::CLOSE)) << "a released descriptor is the caller's";
    EXPECT_EQ(0, io.close(fd, false));
}

}  // namespace
