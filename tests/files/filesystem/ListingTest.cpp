/*
 * Runs the wildcard listing calls FindFirstFile, FindNextFile and FindClose, and the pattern
 * conversion strToRegEx, on real files in a temporary directory. The list helper walks one listing
 * to its end and turns each record into an Entry, joining the two size halves into 64 bits. It
 * closes the handle and sorts the entries by name, so results do not depend on directory order.
 * Each test builds files, then compares the listed names, attributes and sizes. The backslash test
 * also checks them against SimpleOrxSyncFileIo::readDir.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "core/NBMBString.h"
#include "files/NBFindFile.h"
#include "files/ORXSyncFileIo.h"

namespace {

// Turns wide text into multibyte bytes through NBString, so names taken from a record compare
// directly with plain string literals.
std::string utf8(wchar_t const* text) { return NBString(text).toMultiByte().c_str(); }

// One listing record reduced to the three fields the tests check.
struct Entry {
    std::string name;
    uint32_t attributes;
    uint64_t size;
};

// Returns every entry matching pattern, sorted by name, or an empty vector when FindFirstFile
// gives null, as it does for no match or a missing directory. When directory is given, it receives
// the cDirectory of the first record.
std::vector<Entry> list(std::string const& pattern, std::string* directory = nullptr) {
    std::vector<Entry> entries;
    // One record is passed to every call and overwritten in place, one entry at a time.
    auto data = std::make_unique<_NB_FIND_DATA>();
    DIR* dir = FindFirstFile(NBString(pattern.c_str()), data.get());
    if (dir == nullptr) {
        return entries;
    }
    if (directory != nullptr) {
        *directory = utf8(data->cDirectory);
    }
    // A do-while, because FindFirstFile has already filled the first record; a plain while loop
    // would drop that entry.
    do {
        // Example: 5 GiB + 7 bytes arrives as high 1 and low 0x40000007, which this joins back
        // into 5368709127.
        uint64_t const size = (static_cast<uint64_t>(data->nFileSizeHigh) << 32) | data->nFileSizeLow;
        entries.push_back(Entry{utf8(data->cFileName), data->dwFileAttributes, size});
    } while (FindNextFile(dir, data.get()));
    // EXPECT rather than ASSERT, so a failed close is reported but the collected entries are still
    // returned.
    EXPECT_TRUE(FindClose(dir));
    std::sort(entries.begin(), entries.end(), [](Entry const& a, Entry const& b) { return a.name < b.name; });
    return entries;
}

// Keeps only the names, in the given order, so a whole listing compares in one EXPECT_EQ.
std::vector<std::string> names(std::vector<Entry> const& entries) {
    std::vector<std::string> result;
    for (auto const& e : entries) {
        result.push_back(e.name);
    }
    return result;
}

// The cases show every result anchored by ^ and $. Only * and ? become .* and . ; the characters .
// [ ^ $ and backslash are escaped. ( ) | { } + and ] pass through unchanged, and an empty pattern
// gives ^$.
TEST(Listing, WildcardToRegularExpression) {
    struct Case {
        char const* pattern;
        char const* regex;
    } const cases[] = {{"*.log", "^.*\\.log$"}, {"a?c", "^a.c$"}, {"", "^$"}, {"[ab]*", "^\\[ab].*$"},
                       {"^a$", "^\\^a\\$$"}, {"a\\b", "^a\\\\b$"}, {"(a)|{b}+]", "^(a)|{b}+]$"}};
    for (auto const& c : cases) {
        std::string regex;
        strToRegEx(c.pattern, regex);
        EXPECT_EQ(c.regex, regex);
    }
}

TEST(Listing, MatchesWholeNamesWithWildcards) {
    TempDir dir;
    // Seven 5-byte files, chosen so that each pattern below matches some names and misses others.
    for (char const* name : {"a", "b.log", "c.log", "xlog", "abcd", "xabc", "a1c"}) {
        writeFile(dir / name, "12345");
    }
    // A directory whose name also ends in .log, to show that directories match a pattern as files
    // do.
    ASSERT_EQ(0, mkdir((dir / "sub.log").c_str(), 0755));

    std::string listed;
    std::vector<Entry> logs = list(dir / "*.log", &listed);
    // cDirectory is the searched directory itself, with no trailing slash.
    EXPECT_EQ(dir.path(), listed);
    ASSERT_EQ((std::vector<std::string>{"b.log", "c.log", "sub.log"}), names(logs));
    // The two regular files report 32 and the directory reports 16.
    EXPECT_EQ(32u, logs[0].attributes);
    EXPECT_EQ(32u, logs[1].attributes);
    EXPECT_EQ(16u, logs[2].attributes);

    // abc* lists abcd but not xabc, so a match must start at the first character.
    EXPECT_EQ((std::vector<std::string>{"abcd"}), names(list(dir / "abc*")));
    // ? stands for exactly one character: it matches a1c, but neither a nor abcd.
    EXPECT_EQ((std::vector<std::string>{"a1c"}), names(list(dir / "a?c")));
    EXPECT_TRUE(list(dir / "*.none").empty());
    // A directory that does not exist gives a null handle, so the list is empty rather than an
    // error.
    EXPECT_TRUE(list(dir.path() + "/missing/*").empty());
    std::vector<std::string> all = names(list(dir / "*"));
    EXPECT_NE(all.end(), std::find(all.begin(), all.end(), "."));
    // 10 entries: the seven files, sub.log, . and ..
    EXPECT_EQ(10u, all.size());
}

// Only '*' and '?' stand for other text: every other character of a
// pattern, those a regular expression reads otherwise among them, matches
// itself alone.
TEST(Listing, EveryOtherCharacterMatchesItself) {
    TempDir dir;
    char const* const entries[] = {"a[1].txt", "a1.txt", "[", "]", "^x$", "x", "(a)", "a", "{2}", "22",
                                   "a|b",      "a+b",    "aab", "a.b", "axb", "a\\b", "ab"};
    for (char const* name : entries) {
        writeFile(dir / name, "1");
    }
    struct Case {
        char const* pattern;
        std::vector<std::string> listed;
    } const cases[] = {
        {"a[1].txt", {"a[1].txt"}}, {"[", {"["}},       {"]", {"]"}},     {"^x$", {"^x$"}},
        {"(a)", {"(a)"}},           {"{2}", {"{2}"}},   {"a|b", {"a|b"}}, {"a+b", {"a+b"}},
        {"a.b", {"a.b"}},           {"[*", {"["}}, {"a?b", {"a+b", "a.b", "a\\b", "aab", "axb", "a|b"}},
        {"*]*", {"]", "a[1].txt"}},
    };
    // The expected names are written in byte order ('+' < '.' < '\\' < 'a' < 'x' < '|'), matching
    // the sort inside list.
    for (Case const& c : cases) {
        EXPECT_EQ(c.listed, names(list(dir / c.pattern))) << c.pattern;
    }
}

// 1234 bytes fit in the low half, so the high half must be zero, and a name given without
// wildcards yields exactly one record.
TEST(Listing, RecordHoldsSizeAndTimes) {
    TempDir dir;
    writeFile(dir / "f.bin", std::string(1234, 'x'));
    auto data = std::make_unique<_NB_FIND_DATA>();
    DIR* handle = FindFirstFile(NBString((dir / "f.bin").c_str()), data.get());
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(1234u, data->nFileSizeLow);
    EXPECT_EQ(0u, data->nFileSizeHigh);
    EXPECT_NE(0u, data->ftLastWriteTime.low);
    EXPECT_EQ(0u, data->ftLastWriteTime.high);
    EXPECT_EQ(0, data->cAlternateFileName[0]);
    EXPECT_FALSE(FindNextFile(handle, data.get()));
    EXPECT_TRUE(FindClose(handle));
    // A null handle is refused by FindClose and FindNextFile, and a null record makes
    // FindFirstFile return null.
    EXPECT_FALSE(FindClose(nullptr));
    EXPECT_FALSE(FindNextFile(nullptr, data.get()));
    EXPECT_EQ(nullptr, FindFirstFile(NBString((dir / "*").c_str()), nullptr));
}

TEST(Listing, SkipsEntriesWhoseStatusCannotBeRead) {
    TempDir dir;
    // A dangling link wherever the directory puts it must not end the listing.
    for (char const* name : {"a.txt", "b.txt", "c.txt"}) {
        writeFile(dir / name, "x");
    }
    ASSERT_EQ(0, symlink((dir / "gone").c_str(), (dir / "dangling.txt").c_str()));
    EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt", "c.txt"}), names(list(dir / "*.txt")));
    // Twenty more dangling links, d0.txt to d19.txt, also match *.txt, and every one of them is
    // skipped.
    for (int i = 0; i < 20; ++i) {
        std::string n = std::to_string(i);
        ASSERT_EQ(0, symlink((dir / ("gone" + n)).c_str(), (dir / ("d" + n + ".txt")).c_str()));
    }
    EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt", "c.txt"}), names(list(dir / "*.txt")));
}

// A backslash is a byte of a name like any other: each entry is told by its
// own name, not by the path a backslash would make of it.
TEST(Listing, EntriesWithBackslashesAreToldAsThemselves) {
    TempDir dir;
    ASSERT_EQ(0, mkdir((dir / "a").c_str(), 0755));
    // A 5-byte file inside directory a, whose path a\\b would read as if backslash were a
    // separator.
    writeFile(dir / "a/b", "12345");
    // A 1-byte file named a\\b at the top level, beside directory a.
    writeFile(dir / "a\\b", "1");
    writeFile(dir / "only\\one", "123");

    std::vector<Entry> entries = list(dir / "*");
    // The dot entries are dropped so that only the names made here remain.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](Entry const& e) { return e.name == "." || e.name == ".."; }),
                  entries.end());
    ASSERT_EQ((std::vector<std::string>{"a", "a\\b", "only\\one"}), names(entries));
    EXPECT_EQ(16u, entries[0].attributes);
    EXPECT_EQ(32u, entries[1].attributes);
    // Size 1, not 5, shows the record describes the top-level a\\b and not a/b.
    EXPECT_EQ(1u, entries[1].size);
    EXPECT_EQ(32u, entries[2].attributes);
    EXPECT_EQ(3u, entries[2].size);

    // readDir must give the same three names as the listing, with no . or .. among them.
    SimpleOrxSyncFileIo io{orx::util::VERBOSE_NONE};
    std::vector<NBString> listed;
    ASSERT_EQ(0, io.readDir(NBString(dir.path().c_str()), listed));
    std::vector<std::string> readNames;
    for (NBString const& name : listed) {
        readNames.push_back(utf8(name.c_str()));
    }
    std::sort(readNames.begin(), readNames.end());
    EXPECT_EQ((std::vector<std::string>{"a", "a\\b", "only\\one"}), readNames);
}

TEST(Listing, SizePastFourGibibytesKeepsBothHalves) {
    TempDir dir;
    // 5 GiB + 7 needs the high half (1) as well as the low one (0x40000007).
    uint64_t const size = (5ull << 30) + 7;
    int fd = ::open((dir / "big").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_LE(0, fd);
    ASSERT_EQ(0, ::ftruncate(fd, static_cast<off_t>(size)));  // sparse: no blocks written
    ASSERT_EQ(0, ::close(fd));
    std::vector<Entry> entries = list(dir / "big");
    ASSERT_EQ(1u, entries.size());
    // Holds only if list joins both halves; the low half alone would give 1073741831.
    EXPECT_EQ(size, entries[0].size);
}

TEST(Listing, RootDirectory) {
    std::string listed;
    // Searching / must report cDirectory as "/" itself, not as an empty string.
    std::vector<std::string> root = names(list("/*", &listed));
    EXPECT_EQ("/", listed);
    EXPECT_NE(root.end(), std::find(root.begin(), root.end(), "tmp"));
}

}  // namespace
