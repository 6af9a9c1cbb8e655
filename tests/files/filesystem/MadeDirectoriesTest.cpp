// The directories made for new files go again when taken back, each only
// while it is still the one made and still empty.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "files/MadeDirectories.h"
#include "tests/support/ScratchDir.h"

using orx::util::MadeDirectories;
using testsupport::namesIn;
using testsupport::ScratchDir;

namespace {

bool isDirectory(std::string const& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// What someone else put in a directory the run made is not the run's to
// remove, nor the directories above it.
TEST(MadeDirectories, ADirectoryFilledMeanwhileStays) {
    ScratchDir dir("unfrag-made-dirs");
    ASSERT_FALSE(dir.path().empty());
    std::string const top = dir.path() + "/top";
    MadeDirectories made;
    ASSERT_NE(nullptr, made.make(top + "/filled/empty"));
    ASSERT_TRUE(isDirectory(top + "/filled/empty"));
    ASSERT_EQ(0, ::mkdir((top + "/filled/theirs").c_str(), 0700));
    std::vector<MadeDirectories::Left> const left = made.removeAll();
    EXPECT_EQ((std::vector<std::string>{"theirs"}), namesIn(top + "/filled"));
    // Each that stays is told, with the reason, for the run to name.
    ASSERT_EQ(2u, left.size());
    EXPECT_EQ(top + "/filled", left[0].path);
    EXPECT_EQ(top, left[1].path);
    EXPECT_EQ(ENOTEMPTY, left[0].error);
    EXPECT_EQ(ENOTEMPTY, left[1].error);
    EXPECT_EQ((std::vector<std::string>{"filled"}), namesIn(top));
}
