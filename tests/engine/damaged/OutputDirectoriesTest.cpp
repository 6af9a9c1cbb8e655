// The missing directories of an output name are made for the run. A run that
// fails leaves the file system as it found it: the directories it made go
// with its files, those that were there stay; a run that succeeds keeps them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "DamagedInput.h"
#include "tests/support/ScratchDir.h"

using namespace damaged;
using namespace testsupport;

namespace {

bool isDirectory(std::string const& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Too small for the first boxes of any output: the run fails writing them.
rlim_t const kTooSmall = 512;

}  // namespace

TEST(OutputDirectories, FailedRunRemovesTheDirectoriesItMade) {
    struct Case {
        std::string output;  // below the run's directory
        bool split;
        std::vector<std::string> before;  // directories there before the run
    };
    Case const cases[] = {
        {"new/out.mp4", false, {}},
        {"a/b/c/out.mp4", true, {}},
        {"kept/new/deeper/out.mp4", false, {"kept"}},
        {"kept//new/./out.mp4", true, {"kept"}},
    };
    for (auto const& c : cases) {
        ScratchDir dir("unfrag-made-dirs");
        ASSERT_FALSE(dir.path().empty());
        threeChunkInput().writeTo(dir.path() + "/in.mp4");
        for (auto const& made : c.before) ASSERT_EQ(0, ::mkdir((dir.path() + "/" + made).c_str(), 0700));
        std::vector<std::string> const names = dir.names();
        std::vector<std::string> args{"-i", dir.path() + "/in.mp4", "-o", dir.path() + "/" + c.output};
        if (c.split) args.push_back("-s");
        ToolRun const r = runTool(args, 60, kTooSmall);
        EXPECT_NE(0, r.exitCode) << c.output << "\n" << r.out;
        EXPECT_NE(std::string::npos, r.out.find("File too large")) << c.output << "\n" << r.out;
        EXPECT_EQ(names, dir.names()) << c.output;
        for (auto const& made : c.before) {
            EXPECT_TRUE(isDirectory(dir.path() + "/" + made)) << c.output;
            EXPECT_TRUE(namesIn(dir.path() + "/" + made).empty()) << c.output;
        }
    }
}

TEST(OutputDirectories, SucceededRunKeepsTheDirectoriesItMade) {
    ScratchDir dir("unfrag-made-dirs");
    ASSERT_FALSE(dir.path().empty());
    threeChunkInput().writeTo(dir.path() + "/in.mp4");
    ToolRun const r = runTool({"-s", "-i", dir.path() + "/in.mp4", "-o", dir.path() + "/a/b/out.mp4"});
    EXPECT_EQ(0, r.exitCode) << r.out;
    EXPECT_EQ((std::vector<std::string>{"out.smil", "out_1.mp4", "out_2.mp4", "out_3.mp4"}),
              namesIn(dir.path() + "/a/b"));
}

// A directory the system refuses to make fails the run with the system's own
// reason, not with the missing directory that the refusal leaves.
TEST(OutputDirectories, DirectoryThatCannotBeMadeIsReportedWithTheSystemsReason) {
    std::string const missing = straceMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    struct Case {
        char const* error;
        char const* reason;
    };
    Case const cases[] = {
        {"EACCES", "Permission denied"},
        {"EROFS", "Read-only file system"},
        {"EIO", "Input/output error"},
        {"ENOSPC", "No space left on device"},
    };
    for (auto const& c : cases) {
        ScratchDir dir("unfrag-made-dirs");
        ASSERT_FALSE(dir.path().empty());
        threeChunkInput().writeTo(dir.path() + "/in.mp4");
        ToolRun const r =
            runToolUnder(underStrace({"-f", "-o", "/dev/null", "-e", std::string("inject=mkdir,mkdirat:error=") + c.error}),
                         {"-i", dir.path() + "/in.mp4", "-o", dir.path() + "/new/out.mp4"});
        EXPECT_NE(0, r.exitCode) << c.error << "\n" << r.out;
        EXPECT_NE(std::string::npos, r.out.find(std::string("\n") + c.reason)) << c.error << "\n" << r.out;
        EXPECT_EQ(std::string::npos, r.out.find("No such file or directory")) << c.error << "\n" << r.out;
        EXPECT_EQ((std::vector<std::string>{"in.mp4"}), dir.names()) << c.error;
    }
}

// Where the output directory cannot be locked (NFS refuses an exclusive lock
// on a descriptor not open for writing, as a directory's always is) the run
// goes on alone and completes, and says so with -v.
TEST(OutputDirectories, RunThatCannotLockItsDirectoryGoesOnAndSaysSoWithVerboseOutput) {
    std::string const missing = straceMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    char const* const said = "Going on without the lock of the output directory (Bad file descriptor)";
    for (bool verbose : {false, true}) {
        ScratchDir dir("unfrag-made-dirs");
        ASSERT_FALSE(dir.path().empty());
        threeChunkInput().writeTo(dir.path() + "/in.mp4");
        std::vector<std::string> args{"-s", "-i", dir.path() + "/in.mp4", "-o", dir.path() + "/out.mp4"};
        if (verbose) args.push_back("-v");
        ToolRun const r =
            runToolUnder(underStrace({"-f", "-o", "/dev/null", "-e", "inject=flock:error=EBADF"}), args);
        EXPECT_EQ(0, r.exitCode) << r.out;
        EXPECT_EQ(verbose, r.out.find(said) != std::string::npos) << r.out;
        EXPECT_EQ((std::vector<std::string>{"in.mp4", "out.smil", "out_1.mp4", "out_2.mp4", "out_3.mp4"}), dir.names());
    }
}
