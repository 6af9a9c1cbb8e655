// A failed run that cannot take back all it did names every file it leaves
// where it meant to leave none, each with the reason: a file of the user's
// that it could not give back, each file it made that it could not remove,
// and of a chunk left under its own name, that its set is unfinished. The
// failures come from strace: a move fails, and so do the removals after it
// (a failing disk, or a directory made read-only during the moves, which
// root, who runs the tests, would pass).
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "DamagedInput.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/cli/ProcessRun.h"

using namespace damaged;

namespace {

// Exit status of recording status -202 (the file cannot be created).
int const kCannotCreate = 256 - 202;
int const kChunks = 6;

bool isTemporary(std::string const& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// An earlier set that a forced run replaces: fewer chunks than the run
// makes, so that its moves both exchange files and take free names.
std::map<std::string, std::string> const kEarlierSet{
    {"out_1.mp4", "old chunk 1"}, {"out_2.mp4", "old chunk 2"}, {"out_3.mp4", "old chunk 3"}, {"out.smil", "old playlist"}};

}  // namespace

TEST(LeftFiles, AFailedRunNamesEveryFileItCouldNotTakeBack) {
    std::string const missing = straceMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    struct Case {
        char const* label;
        std::vector<std::string> faults;  // strace -e arguments
        char const* reason;
        bool force;
    };
    std::vector<std::string> const failingDisk{"inject=renameat2:error=EIO:when=5",
                                               "inject=unlink,unlinkat:error=EIO:when=1+"};
    std::vector<std::string> const readOnlyDirectory{"inject=renameat2:error=EACCES:when=5+",
                                                     "inject=unlink,unlinkat:error=EACCES:when=1+"};
    Case const cases[] = {
        {"the fifth move and every removal fail", failingDisk, "Input/output error", false},
        {"the fifth move and every removal fail, -f over an earlier set", failingDisk, "Input/output error", true},
        {"the directory turns read-only at the fifth move", readOnlyDirectory, "Permission denied", false},
        {"the directory turns read-only at the fifth move, -f over an earlier set", readOnlyDirectory,
         "Permission denied", true},
    };
    for (Case const& c : cases) {
        testsupport::ScratchDir dir("unfrag-left");
        ASSERT_FALSE(dir.path().empty());
        std::string const at = dir.path() + "/";
        chunkInput(kChunks).writeTo(at + "in.mp4");
        std::map<std::string, std::string> const before = c.force ? kEarlierSet : std::map<std::string, std::string>{};
        for (auto const& file : before) {
            testsupport::writeFile(at + file.first, testsupport::Bytes(file.second.begin(), file.second.end()));
        }
        std::vector<std::string> strace{"-f", "-o", "/dev/null"};
        for (auto const& fault : c.faults) {
            strace.push_back("-e");
            strace.push_back(fault);
        }
        std::vector<std::string> args{"-s", "-i", at + "in.mp4", "-o", at + "out.mp4"};
        if (c.force) args.insert(args.begin(), "-f");
        ToolRun const run = runToolUnder(underStrace(strace), args);
        EXPECT_EQ(kCannotCreate, run.exitCode) << c.label << "\n" << run.out;

        // Every file the user had is still there, under its name or under
        // the temporary name that held it back.
        std::map<std::string, std::string> bytes;
        for (auto const& name : dir.names()) bytes[name] = testproc::readFile(at + name);
        for (auto const& file : before) {
            bool kept = bytes[file.first] == file.second;
            for (auto const& name : bytes) kept = kept || (isTemporary(name.first) && name.second == file.second);
            EXPECT_TRUE(kept) << c.label << ": " << file.first << " is lost";
        }
        // Every other file is named as left, with the reason; one under an
        // output name as a chunk of an unfinished set.
        std::map<std::string, std::string> const named = leftFilesNamed(run.out);
        size_t left = 0;
        for (auto const& file : bytes) {
            auto const earlier = before.find(file.first);
            if (file.first == "in.mp4" || (earlier != before.end() && earlier->second == file.second)) continue;
            ++left;
            auto const line = named.find(at + file.first);
            if (line == named.end()) {
                ADD_FAILURE() << c.label << ": " << file.first << " is left without a word\n" << run.out;
                continue;
            }
            EXPECT_NE(std::string::npos, line->second.find(std::string("(") + c.reason + ")")) << line->second;
            bool const unfinishedSet = line->second.find(kUnfinishedSet) != std::string::npos;
            EXPECT_EQ(!isTemporary(file.first), unfinishedSet) << line->second;
        }
        EXPECT_GT(left, 0u) << c.label << ": the removals never failed";
        EXPECT_EQ(left, named.size()) << c.label << ": a warning names a file that is not there\n" << run.out;
    }
}
