// The missing directories of an output name are made for the run. A run that
// fails leaves the file system as it found it: the directories it made go
// with its files, those that were there stay; a run that succeeds keeps them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DamagedInput.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/cli/ProcessRun.h"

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

namespace {

// How many opens come before the one of the output directory's lock (the
// directory opened for reading, as ".", not only held), in a trace of
// openat calls; -1 when there is none.
int opensBeforeTheLock(std::string const& trace) {
    std::ifstream lines(trace);
    int opens = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("openat(") == std::string::npos) continue;
        if (line.find("\".\", O_RDONLY|") != std::string::npos && line.find("O_DIRECTORY") != std::string::npos &&
            line.find("O_PATH") == std::string::npos) {
            return opens;
        }
        ++opens;
    }
    return -1;
}

}  // namespace

// A run short of descriptors or memory just for the lock fails, saying why,
// as it would a file earlier (far below its limit of open files, it claims
// no count of files it would need): the lock is dropped only where the
// directory cannot have one. The run leaves the directory as it found it,
// an earlier set that -f would replace too.
TEST(OutputDirectories, RunShortOfResourcesForTheLockFailsSayingWhy) {
    std::string const missing = straceMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    struct Case {
        char const* error;
        std::string said;
    } const cases[] = {
        {"EMFILE", "Too many open files\n"},
        {"ENFILE", "Too many open files in system\n"},
        {"ENOMEM", "Cannot allocate memory\n"},
    };
    for (bool force : {false, true}) {
        ScratchDir dir("unfrag-lock-resources");
        ASSERT_FALSE(dir.path().empty());
        std::string const at = dir.path() + "/";
        threeChunkInput().writeTo(at + "in.mp4");
        std::vector<std::string> before{"in.mp4"};
        if (force) before = {"in.mp4", "out.smil", "out_1.mp4", "out_2.mp4"};
        // The input, and the earlier set of a forced run, each file by its
        // own bytes.
        auto const setUp = [&] {
            for (auto const& name : dir.names()) {
                if (std::find(before.begin(), before.end(), name) == before.end()) ::unlink((at + name).c_str());
            }
            for (size_t i = 1; i < before.size(); ++i) writeFile(at + before[i], Bytes(3, static_cast<uint8_t>(i)));
        };
        setUp();
        std::vector<std::string> args{"-v", "-s", "-i", at + "in.mp4", "-o", at + "out.mp4"};
        if (force) args.insert(args.begin(), "-f");
        // The same run, traced, finds the lock's open among the run's opens.
        std::string const trace = makeDir("unfrag-lock-trace");
        ToolRun const traced = runToolUnder(underStrace({"-f", "-e", "trace=openat", "-o", trace + "/log"}), args);
        ASSERT_EQ(0, traced.exitCode) << traced.out;
        int const opens = opensBeforeTheLock(trace + "/log");
        removeDir(trace);
        ASSERT_GE(opens, 0) << "no open of the lock";
        setUp();

        for (auto const& c : cases) {
            std::string const label = std::string(c.error) + (force ? ", -f over an earlier set" : "");
            std::string const inject = "inject=openat:error=" + std::string(c.error) + ":when=" + std::to_string(opens + 1);
            ToolRun const r = runToolUnder(underStrace({"-f", "-o", "/dev/null", "-e", inject}), args);
            EXPECT_EQ(256 - 202, r.exitCode) << label << "\n" << r.out;
            EXPECT_NE(std::string::npos, r.out.find("Recording Exception:\t-202\tUnable to create the file\n" + c.said))
                << label << "\n" << r.out;
            EXPECT_EQ(std::string::npos, r.out.find("Going on without the lock")) << label << "\n" << r.out;
            EXPECT_EQ(std::string::npos, r.out.find("need at least")) << label << "\n" << r.out;
            EXPECT_EQ(before, dir.names()) << label;
            for (size_t i = 1; i < before.size(); ++i) {
                EXPECT_EQ(Bytes(3, static_cast<uint8_t>(i)), readFile(at + before[i])) << label << ": " << before[i];
            }
        }
    }
}

namespace {

// The calls of a run that follow its making of a directory: the number of
// each call before it, from a trace of mkdirat, openat and newfstatat calls.
struct CallsAfterMaking {
    int opens = -1;  // openat calls before the one that opens it
    int looks = -1;  // newfstatat calls before the one that looks at it
};

CallsAfterMaking callsAfterMaking(std::string const& trace, std::string const& name) {
    std::ifstream lines(trace);
    CallsAfterMaking found;
    int opens = 0;
    int looks = 0;
    bool made = false;
    for (std::string line; std::getline(lines, line);) {
        made = made || (line.find("mkdirat(") != std::string::npos && line.find("\"" + name + "\"") != std::string::npos);
        if (line.find("openat(") != std::string::npos) {
            if (made && found.opens < 0) found.opens = opens;
            ++opens;
        }
        if (line.find("newfstatat(") != std::string::npos) {
            if (made && found.looks < 0) found.looks = looks;
            ++looks;
        }
    }
    return found;
}

// The directories that warning lines name as left, by the name they give.
std::vector<std::string> directoriesNamedAsLeft(std::string const& out) {
    std::vector<std::string> named;
    std::istringstream lines(out);
    std::string const leftAs = "; it is left as ";
    for (std::string line; std::getline(lines, line);) {
        size_t const at = line.find(leftAs);
        if (line.rfind("Warning:\tA directory this run made could not be removed (", 0) == 0 && at != std::string::npos) {
            named.push_back(line.substr(at + leftAs.size()));
        }
    }
    return named;
}

}  // namespace

// A directory the run made but could not open (no descriptor left) or look
// at goes with the failed run like the others; where the system refuses
// that too, each directory that stays is named, also without -v.
TEST(OutputDirectories, ADirectoryMadeButNotOpenedGoesOrIsNamed) {
    std::string const missing = straceMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    ScratchDir dir("unfrag-made-dirs");
    ASSERT_FALSE(dir.path().empty());
    std::string const at = dir.path() + "/";
    threeChunkInput().writeTo(at + "in.mp4");
    std::vector<std::string> const args{"-i", at + "in.mp4", "-o", at + "d1/d2/out.mp4"};
    std::string const trace = makeDir("unfrag-made-trace");
    ToolRun const traced =
        runToolUnder(underStrace({"-f", "-e", "trace=mkdirat,openat,newfstatat", "-o", trace + "/log"}), args);
    ASSERT_EQ(0, traced.exitCode) << traced.out;
    CallsAfterMaking const d1 = callsAfterMaking(trace + "/log", "d1");
    CallsAfterMaking const d2 = callsAfterMaking(trace + "/log", "d2");
    removeDir(trace);
    ASSERT_GE(d1.opens, 0);
    ASSERT_GE(d2.looks, 0);
    testproc::removeTree(at + "d1");
    auto const when = [](int before) { return std::to_string(before + 1); };
    std::string const removalsFail = "inject=unlinkat:error=EIO:when=1+";
    struct Case {
        std::string label;
        std::vector<std::string> faults;
        std::vector<std::string> named;  // the directories left, named
    } const cases[] = {
        {"d1 cannot be opened", {"inject=openat:error=EMFILE:when=" + when(d1.opens)}, {}},
        {"d2 cannot be opened", {"inject=openat:error=EMFILE:when=" + when(d2.opens)}, {}},
        {"d2 cannot be looked at once opened", {"inject=newfstatat:error=EIO:when=" + when(d2.looks)}, {}},
        {"d2 cannot be looked at", {"inject=newfstatat:error=EIO:when=" + when(d2.looks) + ".." + when(d2.looks + 1)},
         {at + "d1/d2", at + "d1"}},
        {"d2 cannot be opened nor removed",
         {"inject=openat:error=EMFILE:when=" + when(d2.opens), removalsFail},
         {at + "d1/d2", at + "d1"}},
    };
    for (auto const& c : cases) {
        std::vector<std::string> strace{"-f", "-o", "/dev/null"};
        for (auto const& fault : c.faults) {
            strace.push_back("-e");
            strace.push_back(fault);
        }
        ToolRun const r = runToolUnder(underStrace(strace), args);
        EXPECT_EQ(256 - 202, r.exitCode) << c.label << "\n" << r.out;
        EXPECT_EQ(c.named, directoriesNamedAsLeft(r.out)) << c.label << "\n" << r.out;
        EXPECT_EQ(c.named.empty(), !isDirectory(at + "d1")) << c.label;
        testproc::removeTree(at + "d1");
        EXPECT_EQ((std::vector<std::string>{"in.mp4"}), dir.names()) << c.label;
    }
}
