/*
 * Table-driven checks of NBFileUtil's path text helpers: separators, the ".." rule, resolving
 * relative paths, splitting and parent directories. It also checks conversions between NBString,
 * byte strings and boost paths, and the process-wide program and temporary directories. Those
 * setters read the file system and the environment, so their test runs as one ordered sequence.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/NBString.h"
#include "core/NBMBString.h"
#include "files/NBFileUtil.h"

using orx::util::NBFileUtil;

namespace {

// Converts to multibyte text so results can be compared with narrow literals.
std::string utf8(NBString const& text) { return text.toMultiByte().c_str(); }

TEST(Paths, Separators) {
    EXPECT_TRUE(NBFileUtil::isDirSep(L'/'));
    // A backslash is not a separator, yet nameToNative turns every one into '/'.
    EXPECT_FALSE(NBFileUtil::isDirSep(L'\\'));
    EXPECT_TRUE(NBFileUtil::isAbsolutePath(NBString(L"/a")));
    EXPECT_FALSE(NBFileUtil::isAbsolutePath(NBString(L"a/b")));
    EXPECT_FALSE(NBFileUtil::isAbsolutePath(NBString()));
    NBString path(L"a\\b\\c");
    NBFileUtil::nameToNative(path);
    EXPECT_EQ("a/b/c", utf8(path));
}

TEST(Paths, IsPathAllowed) {
    struct Case {
        wchar_t const* path;
        bool allowed;
    } const cases[] = {{L"..", false},  {L"../a", false}, {L"a/../b", false}, {L"a/..", false},
                       {L"a..b", true}, {L"..a", true},   {L"a/..b", true},   {L"", true},
                       {L"...", true},  {L"a/.../b", true}, {L"x/a..b/../c", false}};
    for (Case const& c : cases) {
        EXPECT_EQ(c.allowed, NBFileUtil::isPathAllowed(NBString(c.path))) << utf8(NBString(c.path));
    }
}

TEST(Paths, ResolvePath) {
    struct Case {
        wchar_t const* base;
        wchar_t const* rel;
        bool allowAbsolute;
        bool allowDotDot;
        bool result;
        char const* out;
    } const cases[] = {
        {L"/base", L"x\\y", false, false, true, "/base/x/y"},
        {L"/base/", L"/abs", true, false, true, "/abs"},
        {L"/base/", L"/abs", false, false, false, "/base/"},
        {L"", L"a", false, false, true, "a"},
        {L"/base", L"../up", false, false, false, "/base/"},
        {L"/base", L"../up", false, true, true, "/base/../up"},
        {L"/base", L"a\\b", true, true, true, "/base/a/b"},
    };
    for (auto const& c : cases) {
        NBString out;
        EXPECT_EQ(c.result, NBFileUtil::resolvePath(NBString(c.base), NBString(c.rel), out, c.allowAbsolute,
                                                    c.allowDotDot))
            << c.out;
        EXPECT_EQ(c.out, utf8(out));
    }
}

// A backslash becomes a separator in the joined path, so a ".." it bounds
// climbs out as "/" would: the check must see the path as it is used.
TEST(Paths, ResolvePathJudgesBackslashesAsSeparators) {
    struct Case {
        wchar_t const* rel;
        bool allowDotDot;
        bool result;
        char const* out;
    } const cases[] = {
        {L"..\\x", false, false, "/base/"},
        {L"a\\..\\..\\x", false, false, "/base/"},
        {L"a\\..", false, false, "/base/"},
        {L"..\\", false, false, "/base/"},
        {L"x/..\\y", false, false, "/base/"},
        {L"x\\../y", false, false, "/base/"},
        {L"a\\..b", false, true, "/base/a/..b"},
        {L"..a\\b", false, true, "/base/..a/b"},
        {L"\\abs", false, true, "/base//abs"},
        {L"..\\x", true, true, "/base/../x"},
    };
    for (auto const& c : cases) {
        NBString out;
        EXPECT_EQ(c.result, NBFileUtil::resolvePath(NBString(L"/base"), NBString(c.rel), out, false, c.allowDotDot))
            << utf8(NBString(c.rel));
        EXPECT_EQ(c.out, utf8(out)) << utf8(NBString(c.rel));
    }
}

TEST(Paths, TextHelpers) {
    // Only one trailing '/' is dropped, so "/a//" gives "/a/". The root "/" is kept whole.
    EXPECT_EQ("/a", utf8(NBFileUtil::fixPathName(NBString(L"/a/"))));
    EXPECT_EQ("/", utf8(NBFileUtil::fixPathName(NBString(L"/"))));
    EXPECT_EQ("/a/", utf8(NBFileUtil::fixPathName(NBString(L"/a//"))));
    EXPECT_EQ("", utf8(NBFileUtil::fixPathName(NBString())));
    EXPECT_EQ("a_b_c_", utf8(NBFileUtil::makeFileNameFriendly(NBString(L"a:b/c?"))));
    EXPECT_EQ("_________x", utf8(NBFileUtil::makeFileNameFriendly(NBString(L"\\/:*?\"<>|x"))));
    EXPECT_EQ("a/b", utf8(NBFileUtil::absoluteToRelativePath(NBString(L"/a\\b"))));
    // A leading backslash becomes '/' but is not stripped, while a leading '/' is.
    EXPECT_EQ("/a", utf8(NBFileUtil::absoluteToRelativePath(NBString(L"\\a"))));
    EXPECT_EQ("a/b", utf8(NBFileUtil::getParentDir(NBString(L"a/b/c"))));
    EXPECT_EQ("a/b", utf8(NBFileUtil::getParentDir(NBString(L"a\\b\\c"))));
    EXPECT_EQ("", utf8(NBFileUtil::getParentDir(NBString(L"c"))));
}

TEST(Paths, SplitPath) {
    struct Case {
        wchar_t const* path;
        char const* dir;
        char const* name;
    } const cases[] = {{L"name", "", "name"}, {L"/name", "", "name"}, {L"a/b/c.txt", "a/b", "c.txt"},
                       {L"a/", "a", ""}};
    for (auto const& c : cases) {
        NBString dir(L"old");
        NBString name(L"old");
        NBFileUtil::splitPath(NBString(c.path), dir, name);
        EXPECT_EQ(c.dir, utf8(dir));
        EXPECT_EQ(c.name, utf8(name));
    }
}

TEST(Paths, FullpathResolvesExistingAndMissing) {
    NBString out;
    // ".." is resolved the way realpath resolves it, so the result is compared with
    // realpath("/tmp"). A missing entry still gives a non-null result.
    ASSERT_NE(nullptr, NBFileUtil::fullpath(out, NBString(L"/tmp/../tmp")));
    char real[4096];
    ASSERT_NE(nullptr, realpath("/tmp", real));
    EXPECT_EQ(real, utf8(out));
    EXPECT_NE(nullptr, NBFileUtil::fullpath(out, NBString(L"/tmp/surely-missing-entry-xyz")));
}

TEST(Paths, PathConversions) {
    boost::filesystem::path p = NBFileUtil::stringToPath(NBString(L"/a/b"));
    EXPECT_EQ("/a/b", p.string());
    EXPECT_EQ("/a/b", utf8(NBFileUtil::pathToString(p)));
    EXPECT_STREQ("/a/b", NBFileUtil::pathToMBString(p).c_str());
    EXPECT_STREQ("/a/b", NBFileUtil::pathToLocaleString(p).c_str());

    // Names are bytes: a name that is not UTF-8 survives every form.
    boost::filesystem::path const latin("/d/o\xe9");
    // The byte name must come back byte for byte from each form, and getParentDir still works on
    // its wide form.
    EXPECT_EQ(latin, NBFileUtil::stringToPath(NBFileUtil::pathToString(latin)));
    EXPECT_EQ(latin, NBFileUtil::stringToPath(NBFileUtil::pathToMBString(latin)));
    EXPECT_EQ(latin, NBFileUtil::stringToPath(NBMBString("/d/o\xe9")));
    EXPECT_EQ("/d", utf8(NBFileUtil::getParentDir(NBFileUtil::pathToString(latin))));
}

// The two process-wide directories are set once; keep their tests in one
// place and in a fixed order.
TEST(Paths, ProgramAndTmpDirectories) {
    // Before either setter has run, both getters return "" and print assert reports to stdout.
    testing::internal::CaptureStdout();
    EXPECT_EQ("", utf8(NBFileUtil::getCurDir()));
    EXPECT_EQ("", utf8(NBFileUtil::getTmpDir()));
    std::string reports = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, reports.find("Assert failed in util/NBFileUtil line 413"));
    EXPECT_NE(std::string::npos, reports.find("Assert failed in util/NBFileUtil line 385"));

    char templ[] = "/tmp/unfrag-paths-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    std::string root = templ;
    std::string program = root + "/bin/prog";
    ASSERT_EQ(0, mkdir((root + "/bin").c_str(), 0755));
    // The program file does not exist yet, so setProgramDir leaves the directory unset. Once the
    // file exists, the ".." path resolves to root + "/bin/", with a trailing '/'.
    NBFileUtil::setProgramDir(program.c_str());
    EXPECT_EQ("", utf8(NBFileUtil::getCurDir())) << "a missing program path changes nothing";
    FILE* f = fopen(program.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fclose(f);
    NBFileUtil::setProgramDir((root + "/bin/../bin/prog").c_str());
    EXPECT_EQ(root + "/bin/", utf8(NBFileUtil::getCurDir()));

    unsetenv("ZUL_TMP_DIR");
    unsetenv("ORX_TMP_DIR");
    // With neither variable set, the temporary directory is "tmp/" under the program directory,
    // and it is created.
    NBFileUtil::setTmpDir();
    EXPECT_EQ(root + "/bin/tmp/", utf8(NBFileUtil::getTmpDir()));
    EXPECT_TRUE(NBFileUtil::dirExists(NBFileUtil::getTmpDir()));

    // ZUL_TMP_DIR wins over ORX_TMP_DIR. Removing it falls back to ORX_TMP_DIR, and both gain a
    // trailing '/'.
    setenv("ZUL_TMP_DIR", (root + "/x").c_str(), 1);
    setenv("ORX_TMP_DIR", (root + "/y").c_str(), 1);
    NBFileUtil::setTmpDir();
    EXPECT_EQ(root + "/x/", utf8(NBFileUtil::getTmpDir()));
    unsetenv("ZUL_TMP_DIR");
    NBFileUtil::setTmpDir();
    EXPECT_EQ(root + "/y/", utf8(NBFileUtil::getTmpDir()));
    unsetenv("ORX_TMP_DIR");

    // Removes the whole temporary tree, including the bin and tmp directories created above.
    EXPECT_TRUE(NBFileUtil::removeDirRecursive(NBString(root.c_str())));
}

}  // namespace
