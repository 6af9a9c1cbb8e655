// A forced run whose outputs are all in place but that cannot remove a file
// it replaced is complete: it ends with success, and names the temporary
// file that still holds the replaced one, and why. A failed run that cannot
// give a replaced file back names it the same way.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/F4VFlattenJob.h"
#include "tests/engine/damaged/ToolRun.h"
#include "tests/support/Conversion.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/cli/ProcessRun.h"

using namespace testsupport;

namespace {

bool isTemporary(std::string const& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

void writeText(std::string const& path, std::string const& text) {
    writeFile(path, Bytes(text.begin(), text.end()));
}


}  // namespace

TEST(ReplacedFileLeft, IsNamedWithTheReasonAndTheRunSucceeds) {
    std::string const missing = damaged::straceMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    struct Case {
        bool split;
        std::vector<std::string> replaced;
    };
    for (Case const& c : {Case{false, {"out.mp4"}}, Case{true, {"out_1.mp4", "out_2.mp4", "out.smil"}}}) {
        ScratchDir dir("unfrag-replacedleft");
        ASSERT_FALSE(dir.path().empty());
        writeTwoChunkInput(dir.path() + "/in.mp4");
        for (auto const& name : c.replaced) writeText(dir.path() + "/" + name, "old " + name);

        std::vector<std::string> args{"-f", "-i", dir.path() + "/in.mp4", "-o", dir.path() + "/out.mp4"};
        if (c.split) args.insert(args.begin(), "-s");
        damaged::ToolRun const run = damaged::runToolUnder(
            damaged::underStrace({"-f", "-o", "/dev/null", "-e", "inject=unlink,unlinkat:error=EACCES:when=1+"}), args);
        EXPECT_EQ(0, run.exitCode) << run.out;

        std::map<std::string, std::string> left;
        for (auto const& name : dir.names()) {
            if (isTemporary(name)) left[testproc::readFile(dir.path() + "/" + name)] = name;
        }
        for (auto const& name : c.replaced) {
            EXPECT_NE("old " + name, testproc::readFile(dir.path() + "/" + name)) << name << " was replaced";
            auto const found = left.find("old " + name);
            if (found == left.end()) {
                ADD_FAILURE() << "the file " << name << " replaced is gone: " << run.out;
                continue;
            }
            std::string const said = "The file that " + dir.path() + "/" + name +
                                     " replaced could not be removed (Permission denied); it is left as " +
                                     dir.path() + "/" + found->second;
            EXPECT_NE(std::string::npos, run.out.find(said)) << run.out;
        }
        EXPECT_EQ(c.replaced.size(), left.size()) << run.out;
    }
}

// Another program put a file under the name of the run's first chunk while
// the run was in its moves: the failed run leaves that file, and the chunk it
// replaced stays under the temporary name the warning gives.
TEST(ReplacedFileLeft, FailedRunNamesTheFileItCannotGiveBack) {
    ScratchDir dir("unfrag-replacedleft");
    ASSERT_FALSE(dir.path().empty());
    writeTwoChunkInput(dir.path() + "/in.mp4");
    std::string const chunk = dir.path() + "/out_1.mp4";
    writeText(chunk, "old chunk");

    orx::mp4::F4VFlattenJob job;
    job.m_inputFileName = NBString((dir.path() + "/in.mp4").c_str());
    job.m_outputFileName = NBString((dir.path() + "/out.mp4").c_str());
    job.m_split = true;
    job.m_force = true;
    fillSmilFileName(job);
    auto logger = std::make_shared<CaptureLogger>();
    job.m_logger = logger;
    int moves = 0;
    job.m_beforeMove = [&](NBString const&) {
        if (++moves != 2) return 0;
        writeText(dir.path() + "/other", "another program's");
        return std::rename((dir.path() + "/other").c_str(), chunk.c_str()) == 0 ? EIO : errno;
    };
    ConversionResult const result = runConversion(job);
    EXPECT_NE(0, result.status);
    EXPECT_EQ("another program's", testproc::readFile(chunk));

    std::vector<std::string> left;
    for (auto const& name : dir.names()) {
        if (isTemporary(name)) left.push_back(name);
    }
    ASSERT_EQ(1u, left.size()) << logger->text_;
    EXPECT_EQ("old chunk", testproc::readFile(dir.path() + "/" + left[0]));
    std::string const said = "The file that " + chunk + " replaced could not be given back (File exists); it is left as " +
                             dir.path() + "/" + left[0];
    EXPECT_NE(std::string::npos, logger->text_.find(said)) << logger->text_;
}
