// File names are bytes: the file utilities take and give back any name the
// file system holds, byte for byte, in the C locale as in any other, and a
// path that has no byte form fails instead of standing for another path.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "core/NBSystemPath.h"
#include "files/NBFileUtil.h"
#include "files/NBFindFile.h"
#include "files/ORXSyncFileIo.h"
#include "files/TempFile.h"

using orx::util::NBFileUtil;

namespace {

std::string const kUtf8Name = "caf\xc3\xa9";   // valid UTF-8, not ASCII
std::string const kLatin1Name = "\xe9t\xe9";   // not UTF-8

// Builds an NBString from raw bytes and their length through NBSystemPath, so names that are not
// UTF-8 survive; the tests turn results back with NBSystemPath::bytes() to compare byte for byte.
NBString pathOf(std::string const& bytes) { return NBSystemPath::toNBString(bytes.c_str(), bytes.size()); }

class ByteNames : public testing::Test {
protected:
    // The C locale cannot represent either name; the utilities must not care.
    void SetUp() override { std::setlocale(LC_ALL, "C"); }

    // A new temporary directory for each test; m_dir / name joins a byte name onto its path.
    TempDir m_dir;
};

TEST_F(ByteNames, RecursiveRemovalRemovesTreesWithAnyName) {
    // Each tree holds a file named kLatin1Name, so the recursive walk meets a non-UTF-8 name
    // inside as well as at the top.
    for (std::string const& name : {kUtf8Name, kLatin1Name}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(0, ::mkdir((m_dir / name).c_str(), 0700));
        writeFile(m_dir / name + "/" + kLatin1Name, "x");
        EXPECT_TRUE(NBFileUtil::removeDirRecursive(pathOf(m_dir / name)));
        EXPECT_NE(0, ::access((m_dir / name).c_str(), F_OK)) << "reported removed but still there";
    }
    // The name as UTF-8 text, as callers write it in their code.
    ASSERT_EQ(0, ::mkdir((m_dir / kUtf8Name).c_str(), 0700));
    // Unlike the loop, this NBString is built from the char pointer directly, not through pathOf,
    // and removal must still succeed.
    EXPECT_TRUE(NBFileUtil::removeDirRecursive(NBString((m_dir / kUtf8Name).c_str())));
    EXPECT_NE(0, ::access((m_dir / kUtf8Name).c_str(), F_OK));
}

TEST_F(ByteNames, ListingGivesEachEntryItsOwnNameAndAttributes) {
    writeFile(m_dir / kUtf8Name, "1");
    writeFile(m_dir / kLatin1Name, "22");
    ASSERT_EQ(0, ::mkdir((m_dir / "sub").c_str(), 0700));

    struct Entry {
        std::string name;
        uint32_t attributes;
        uint32_t size;
        bool operator<(Entry const& other) const { return name < other.name; }
    };
    std::vector<Entry> entries;
    auto data = std::make_unique<_NB_FIND_DATA>();
    DIR* dir = FindFirstFile(pathOf(m_dir / "*"), data.get());
    ASSERT_NE(nullptr, dir);
    // do-while because FindFirstFile already filled data with the first entry before FindNextFile
    // is called.
    do {
        std::string const name = NBSystemPath(NBString(data->cFileName)).bytes();
        if (name != "." && name != "..") entries.push_back({name, data->dwFileAttributes, data->nFileSizeLow});
    } while (FindNextFile(dir, data.get()));
    EXPECT_TRUE(FindClose(dir));
    // Sorting by name fixes the order: std::string compares bytes as unsigned, so kUtf8Name ('c',
    // 0x63) precedes "sub" ('s', 0x73), and kLatin1Name, whose first byte is 0xE9, comes last.
    std::sort(entries.begin(), entries.end());
    ASSERT_EQ(3u, entries.size());
    EXPECT_EQ(kUtf8Name, entries[0].name);
    EXPECT_EQ(32u, entries[0].attributes);
    EXPECT_EQ(1u, entries[0].size);
    EXPECT_EQ("sub", entries[1].name);
    EXPECT_EQ(16u, entries[1].attributes);
    EXPECT_EQ(kLatin1Name, entries[2].name);
    EXPECT_EQ(32u, entries[2].attributes) << "not the attributes of the listed directory";
    EXPECT_EQ(2u, entries[2].size);

    // A second listing path: readDir must return 0 and the same three names, with no dot entries
    // among them.
    SimpleOrxSyncFileIo io(orx::util::VERBOSE_NONE);
    std::vector<NBString> names;
    ASSERT_EQ(0, io.readDir(pathOf(m_dir.path()), names));
    std::vector<std::string> bytes;
    for (NBString const& name : names) bytes.push_back(NBSystemPath(name).bytes());
    std::sort(bytes.begin(), bytes.end());
    EXPECT_EQ((std::vector<std::string>{kUtf8Name, "sub", kLatin1Name}), bytes);
}

TEST_F(ByteNames, FilesAreCreatedRenamedAndFoundUnderTheirBytes) {
    NBString const first = pathOf(m_dir / kLatin1Name);
    int fd = NBFileUtil::open(first, O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    NBFileUtil::close(fd);
    EXPECT_EQ(0, ::access((m_dir / kLatin1Name).c_str(), F_OK));
    EXPECT_TRUE(NBFileUtil::isFile(first));

    NBString const second = pathOf(m_dir / (kUtf8Name + "-" + kLatin1Name));
    EXPECT_EQ(0, NBFileUtil::rename(first, second));
    EXPECT_EQ(0, ::access((m_dir / (kUtf8Name + "-" + kLatin1Name)).c_str(), F_OK));

    orx::util::TempFile temp;
    // The temporary file is opened for second, then placed under kLatin1Name, which the rename
    // above freed, so Existing::Keep meets no file there.
    int const tempFd = temp.open(second, orx::util::TempFile::Options());
    ASSERT_GE(tempFd, 0);
    ASSERT_EQ(1, ::write(tempFd, "t", 1));
    EXPECT_EQ(0, temp.placeAs(pathOf(m_dir / kLatin1Name), orx::util::TempFile::Existing::Keep));
    EXPECT_EQ("t", readFile(m_dir / kLatin1Name));

    // createDir has to build the missing kLatin1Name-dir parent and its child in one call.
    EXPECT_TRUE(NBFileUtil::createDir(pathOf(m_dir / (kLatin1Name + "-dir/" + kUtf8Name))));
    EXPECT_TRUE(NBFileUtil::dirExists(pathOf(m_dir / (kLatin1Name + "-dir/" + kUtf8Name))));

    NBString resolved;
    ASSERT_NE(nullptr, NBFileUtil::fullpath(resolved, pathOf(m_dir / kLatin1Name)));
    // Only the text after the last slash is compared with kLatin1Name.
    EXPECT_EQ(kLatin1Name, NBSystemPath(resolved).bytes().substr(NBSystemPath(resolved).bytes().rfind('/') + 1));
}

TEST_F(ByteNames, PathWithoutByteFormNeverReachesTheSystem) {
    wchar_t const loneSurrogate[] = {L'x', 0xD800, 0};
    // A lone surrogate has no byte form, so every call below must fail before reaching the system.
    NBString const bad = pathOf(m_dir.path() + "/") + NBString(loneSurrogate);
    errno = 0;
    EXPECT_EQ(-1, NBFileUtil::open(bad, O_RDWR | O_CREAT, 0600));
    // The failure is reported as EILSEQ, not as an error from the system about some other name.
    EXPECT_EQ(EILSEQ, errno);
    struct ::stat64 st;
    EXPECT_EQ(-1, NBFileUtil::stat64(bad, &st));
    EXPECT_FALSE(NBFileUtil::removeDirRecursive(bad)) << "not \"not found\", which the removal would ignore";
    EXPECT_FALSE(NBFileUtil::createDir(bad));
    NBString out;
    EXPECT_EQ(nullptr, NBFileUtil::fullpath(out, bad));
    auto data = std::make_unique<_NB_FIND_DATA>();
    // Appending the wildcard still leaves the unconvertible part in the pattern.
    EXPECT_EQ(nullptr, FindFirstFile(bad + L"/*", data.get()));
    EXPECT_EQ(-1, orx::util::TempFile::renameNoReplace(bad, pathOf(m_dir / "target")));
    orx::util::TempFile temp;
    EXPECT_EQ(-1, temp.open(bad, orx::util::TempFile::Options()));

    // Nothing was made under some other name either.
    DIR* dir = ::opendir(m_dir.path().c_str());
    ASSERT_NE(nullptr, dir);
    int entries = 0;
    while (::readdir(dir) != nullptr) ++entries;
    ::closedir(dir);
    // readdir counts . and .. too, so 2 means the directory stayed empty.
    EXPECT_EQ(2, entries);
}

// The system takes no zero byte in a name: a text holding one names no file,
// not the file its first part names.
TEST_F(ByteNames, PathWithAZeroCharacterNamesNoFile) {
    writeFile(m_dir / "keep", "kept");
    std::wstring const zeroInside = std::wstring(L"keep") + L'\0' + L"x";
    // The explicit length keeps the L'\0' and the x after it inside the NBString instead of ending
    // the text at the zero.
    NBString const bad = pathOf(m_dir.path() + "/") + NBString(zeroInside.c_str(), static_cast<long>(zeroInside.size()));
    // Worked example: for a temporary path of length n the result is n + 1 for the slash + 6 for
    // k, e, e, p, zero and x.
    ASSERT_EQ(static_cast<int>(m_dir.path().size() + 1 + zeroInside.size()), bad.length());
    EXPECT_FALSE(NBSystemPath(bad).isValid());
    errno = 0;
    EXPECT_EQ(-1, NBFileUtil::unlink(bad));
    EXPECT_EQ(EILSEQ, errno);
    EXPECT_FALSE(NBFileUtil::isFile(bad));
    EXPECT_EQ(-1, NBFileUtil::open(bad, O_WRONLY | O_TRUNC, 0));
    EXPECT_FALSE(NBFileUtil::removeDirRecursive(bad));
    // As a rename target the text must fail too, and "keep" still reads "kept" afterwards.
    EXPECT_EQ(-1, NBFileUtil::rename(pathOf(m_dir / "keep"), bad));
    orx::util::TempFile temp;
    EXPECT_EQ(-1, temp.open(bad, orx::util::TempFile::Options()));
    EXPECT_EQ("kept", readFile(m_dir / "keep"));
}

}  // namespace
