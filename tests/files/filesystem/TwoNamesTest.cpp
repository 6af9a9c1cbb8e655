// Two names that a lenient UTF-8 reading folds into one: the three bytes
// ED B3 AD (an encoded surrogate, which is not UTF-8) and the single byte ED.
// Whatever form a name takes on its way in (wide text, bytes, a listed
// entry, a stream's path), each must reach its own file, in the C locale as
// in a UTF-8 one.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "TempDir.h"
#include "core/NBSystemPath.h"
#include "files/NBFileUtil.h"
#include "files/NBFindFile.h"
#include "files/ORXSyncFileIo.h"
#include "files/WriteStream.h"

using orx::util::NBFileUtil;

namespace {

// kLoneByte is a one-byte prefix of kEncodedSurrogate, so the two names differ only in length (1
// against 3). The length checks and the '?' patterns below use that difference to tell which file
// was reached.
std::string const kEncodedSurrogate = "\xed\xb3\xad";
std::string const kLoneByte = "\xed";

// Tests compare these raw bytes, not wide text, so that the two names stay apart however the
// locale decodes them.
std::string bytesOf(NBString const& path) { return NBSystemPath(path).bytes(); }

// The bytes after the last '/'.
std::string lastName(NBString const& path) {
    std::string const bytes = bytesOf(path);
    // If there is no '/', rfind returns npos and npos + 1 wraps to 0, so the whole string comes
    // back. For example, "/t/ab" gives "ab".
    return bytes.substr(bytes.rfind('/') + 1);
}

// Each name's file starts out holding the name itself.
class TwoNames : public testing::TestWithParam<char const*> {
protected:
    // The locale is set before any file is written. Each file then holds its own name, so what is
    // read back shows which of the two files a path actually reached.
    void SetUp() override {
        if (std::setlocale(LC_ALL, GetParam()) == nullptr) {
            GTEST_SKIP() << "locale " << GetParam() << " is not installed";
        }
        for (std::string const& name : names()) {
            writeFile(m_dir / name, name);
        }
    }
    // Restores the C locale so that a UTF-8 setting does not leak into later tests in the same
    // process.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }

    static std::vector<std::string> names() { return {kEncodedSurrogate, kLoneByte}; }

    // What the file of that name holds, read by its bytes.
    std::string contentOf(std::string const& name) const { return readFile(m_dir / name); }

    // What the file that `path` leads to holds, read through the utilities.
    std::string readThrough(NBString const& path) const {
        // A negative descriptor, or a negative read result, maps to "<cannot open>". That text
        // equals neither name, so a failed open shows up as a mismatch. Sixty-four bytes is enough
        // because the contents are at most a name plus a few bytes.
        orx::util::NBAutoFile file(NBFileUtil::open(path, O_RDONLY, 0));
        char buffer[64];
        long const got = file.get() < 0 ? -1 : NBFileUtil::readUntilDone(file.get(), buffer, sizeof buffer);
        return got < 0 ? "<cannot open>" : std::string(buffer, static_cast<size_t>(got));
    }

    // `m_dir / name` yields the byte path as a std::string, and m_dir.wide(name) yields the same
    // path as an NBString.
    TempDir m_dir;
};

// Each operation acts on the file its name names and leaves the other alone.
TEST_P(TwoNames, WideTextReachesEachFile) {
    // act returns true when the operation succeeded, and it may also check its own result. after
    // maps the named file's old content to the content it should have afterwards.
    struct Case {
        char const* what;
        std::function<bool(NBString const&)> act;
        // What the named file holds afterwards ("" when it is gone), given
        // what it held.
        std::function<std::string(std::string const&)> after;
    };
    auto const same = [](std::string const& before) { return before; };
    auto const gone = [](std::string const&) { return std::string(); };
    std::vector<Case> const cases = {
        {"open and read", [&](NBString const& p) { return readThrough(p) == lastName(p); }, same},
        {"length",
         [&](NBString const& p) {
             // The expected size is 3 for one name and 1 for the other, so reaching the wrong file
             // gives a different length.
             return NBFileUtil::getFileLen(p).toINT64() == static_cast<long>(lastName(p).size());
         },
         same},
        {"isFile", [](NBString const& p) { return NBFileUtil::isFile(p) && !NBFileUtil::dirExists(p); }, same},
        {"fopen", [](NBString const& p) {
             // Mode "a" appends, so the file keeps its name and gains '+'. The result of fclose is
             // used as a bool.
             FILE* file = NBFileUtil::fopen(p, "a");
             return file != nullptr && NBFileUtil::fputc('+', file) == '+' && NBFileUtil::fclose(file);
         },
         [](std::string const& before) { return before + "+"; }},
        {"unlink", [](NBString const& p) { return NBFileUtil::unlink(p) == 0; }, gone},
        {"remove", [](NBString const& p) { return NBFileUtil::remove(p); }, gone},
        {"removeDirRecursive", [](NBString const& p) { return NBFileUtil::removeDirRecursive(p); }, gone},
        {"rename",
         [&](NBString const& p) {
             // The check that "moved" holds the name proves the right file was moved. The source
             // name is then expected to be gone.
             return NBFileUtil::rename(p, m_dir.wide("moved")) == 0 && contentOf("moved") == lastName(p);
         },
         gone},
        {"copyFile", [&](NBString const& p) { return NBFileUtil::copyFile(m_dir.wide("other"), p, false); },
         [](std::string const&) { return std::string("other"); }},
    };
    // Every case runs once for each name. Before each run, both files are rewritten, "other" is
    // recreated and "moved" is unlinked, so no earlier case (an unlink, a rename, a copy) leaks
    // into the next. For example, "unlink" on kLoneByte expects that file to read "" while
    // kEncodedSurrogate still holds its three bytes.
    for (Case const& c : cases) {
        for (std::string const& name : names()) {
            SCOPED_TRACE(c.what + (" " + testing::PrintToString(name)));
            for (std::string const& each : names()) {
                writeFile(m_dir / each, each);
            }
            writeFile(m_dir / "other", "other");
            ::unlink((m_dir / "moved").c_str());
            EXPECT_TRUE(c.act(m_dir.wide(name)));
            for (std::string const& each : names()) {
                // Since every file was just reset to its name, "before" is the name itself. Only
                // the acted-on file may change.
                EXPECT_EQ(each == name ? c.after(each) : each, contentOf(each))
                    << "the file named " << testing::PrintToString(each);
            }
        }
    }
    // The copyFile case left "other" in the last name's file, so both files are restored before
    // log is tested.
    for (std::string const& name : names()) {
        writeFile(m_dir / name, name);
    }
    for (std::string const& name : names()) {
        // log takes the byte path and appends the text followed by a newline.
        EXPECT_TRUE(NBFileUtil::log((m_dir / name).c_str(), "+"));
        EXPECT_EQ(name + "+\n", contentOf(name));
    }
}

// Four routes must all keep the same bytes: bytes to path, wide text to path, path to bytes and
// path to wide text. The last step shows that the wide form still opens the right file.
TEST_P(TwoNames, ByteFormsOfANameAreItsOwnBytes) {
    for (std::string const& name : names()) {
        SCOPED_TRACE(testing::PrintToString(name));
        std::string const full = m_dir / name;
        boost::filesystem::path const fromBytes = NBFileUtil::stringToPath(NBMBString(full.c_str()));
        EXPECT_EQ(full, fromBytes.native());
        EXPECT_EQ(full, NBFileUtil::stringToPath(m_dir.wide(name)).native());
        EXPECT_EQ(full, std::string(NBFileUtil::pathToMBString(fromBytes).c_str()));
        EXPECT_EQ(full, bytesOf(NBFileUtil::pathToString(fromBytes)));
        EXPECT_EQ(name, readThrough(NBFileUtil::pathToString(fromBytes)));
    }
}

TEST_P(TwoNames, ListedNamesLeadBackToTheirFiles) {
    std::set<std::string> found;
    auto data = std::make_unique<_NB_FIND_DATA>();
    // FindFirstFile fills data with the first entry. That is why the loop is a do-while, which
    // handles that entry before asking for the next.
    DIR* dir = FindFirstFile(m_dir.wide("*"), data.get());
    ASSERT_NE(nullptr, dir);
    do {
        NBString const name(data->cFileName);
        if (name == NBString(L".") || name == NBString(L"..")) continue;
        found.insert(bytesOf(name));
        EXPECT_EQ(bytesOf(name), readThrough(m_dir.wide("") + name));
    } while (FindNextFile(dir, data.get()));
    FindClose(dir);
    // SetUp created only these two files, so any third entry, or a collapsed pair, fails here.
    EXPECT_EQ((std::set<std::string>{kEncodedSurrogate, kLoneByte}), found);

    for (std::string const& name : names()) {
        SCOPED_TRACE(testing::PrintToString(name));
        auto one = std::make_unique<_NB_FIND_DATA>();
        DIR* single = FindFirstFile(m_dir.wide(name), one.get());
        ASSERT_NE(nullptr, single);
        EXPECT_EQ(name, bytesOf(NBString(one->cFileName)));
        EXPECT_FALSE(FindNextFile(single, one.get())) << "a pattern without wildcards names one entry";
        FindClose(single);

        // '?' stands for one byte of a name, whatever the locale makes of it.
        std::set<std::string> matched;
        single = FindFirstFile(m_dir.wide(std::string(name.size(), '?')), one.get());
        ASSERT_NE(nullptr, single);
        do {
            matched.insert(bytesOf(NBString(one->cFileName)));
        } while (FindNextFile(single, one.get()));
        FindClose(single);
        // A pattern such as "?" can also match ".", so the dot entries are dropped before
        // comparing.
        matched.erase(".");
        matched.erase("..");
        EXPECT_EQ(std::set<std::string>{name}, matched);
    }

    SimpleOrxSyncFileIo io(orx::util::VERBOSE_NONE);
    std::vector<NBString> listed;
    ASSERT_EQ(0, io.readDir(NBSystemPath::toNBString(m_dir.path().c_str()), listed));
    // Exactly two entries are expected, which means readDir returned no "." or ".." here.
    ASSERT_EQ(2u, listed.size());
    std::set<std::string> opened;
    for (NBString const& name : listed) {
        int const fd = io.open(m_dir.wide("") + name, O_RDONLY, 0, nullptr);
        ASSERT_GE(fd, 0);
        char buffer[8];
        // Reads up to 8 bytes from offset 0. Each name's content is its own bytes, which are at
        // most 3.
        int const got = io.read(fd, 0, buffer, sizeof buffer);
        io.close(fd, true);
        ASSERT_GT(got, 0);
        EXPECT_EQ(bytesOf(name), std::string(buffer, static_cast<size_t>(got)));
        opened.insert(bytesOf(name));
    }
    // Both listing routes must agree on the same two byte names.
    EXPECT_EQ(found, opened);
}

TEST_P(TwoNames, StreamReopensTheFileItsPathNames) {
    SimpleOrxSyncFileIo io(orx::util::VERBOSE_NONE);
    for (std::string const& name : names()) {
        SCOPED_TRACE(testing::PrintToString(name));
        std::string const full = m_dir / name;
        std::unique_ptr<CWriteStream> stream(new CWriteStream(&io, 0, 64, 0, 1, full.c_str()));
        ASSERT_EQ(Quenda::kVWSOk, stream->open());
        // The position after the existing content shows that open kept the file's bytes, and '!'
        // lands right after the name.
        ASSERT_EQ(Quenda::kVWSOk, stream->SetPos(name.size()));
        ASSERT_EQ(Quenda::kVWSOk, stream->PutByte('!'));
        EXPECT_EQ(Quenda::kVWSOk, stream->close());
        EXPECT_EQ(name + "!", contentOf(name));
    }
}

// gtest accepts only letters, digits and '_' in parameter names, so "C.UTF-8" is given the name
// "Utf8".
INSTANTIATE_TEST_SUITE_P(Locales, TwoNames, testing::Values("C", "C.UTF-8"),
                         [](testing::TestParamInfo<char const*> const& info) {
                             return std::string(info.param) == "C" ? std::string("C") : std::string("Utf8");
                         });

}  // namespace
