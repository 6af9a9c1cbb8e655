// The output directory is renamed while a run moves its outputs in, and the
// run then fails: its take-back happens where the directory is now, so the
// moved directory holds what it held before the run, and none of the run's
// chunks or temporary files. A run that goes through puts every output there.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/F4VFlattenJob.h"
#include "tests/support/Conversion.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/cli/ProcessRun.h"

using namespace testsupport;

namespace {

using Files = std::map<std::string, std::string>;


// Every file in dir: a short one by its text, a chunk by its size.
Files filesIn(std::string const& dir) {
    Files found;
    for (auto const& name : namesIn(dir)) {
        std::string const bytes = testproc::readFile(dir + "/" + name);
        found[name] = bytes.size() < 64 ? bytes : std::to_string(bytes.size()) + " bytes";
    }
    return found;
}

}  // namespace

TEST(MovedDirectory, FailedRunTakesBackItsMovesWhereTheDirectoryIsNow) {
    struct Case {
        char const* name;
        bool force;
        Files before;
        int failure;  // of the second move, 0 for none
    };
    Files const old{{"m_1.mp4", "old chunk 1"}, {"m_2.mp4", "old chunk 2"}, {"m.smil", "old playlist"}};
    Case const cases[] = {
        {"new names", false, {}, EIO},
        {"taken names", false, old, EIO},
        {"replaced names", true, old, EIO},
        {"a run that goes through", false, {}, 0},
    };
    for (auto const& c : cases) {
        ScratchDir dir("unfrag-moveddir");
        ASSERT_FALSE(dir.path().empty());
        writeTwoChunkInput(dir.path() + "/in.mp4");
        std::string const out = dir.path() + "/out";
        std::string const moved = dir.path() + "/moved";
        ASSERT_EQ(0, ::mkdir(out.c_str(), 0700));
        for (auto const& file : c.before) {
            writeFile(out + "/" + file.first, Bytes(file.second.begin(), file.second.end()));
        }

        orx::mp4::F4VFlattenJob job;
        job.m_inputFileName = NBString((dir.path() + "/in.mp4").c_str());
        job.m_outputFileName = NBString((out + "/m.mp4").c_str());
        job.m_split = true;
        job.m_force = c.force;
        fillSmilFileName(job);
        auto logger = std::make_shared<CaptureLogger>();
        job.m_logger = logger;
        int moves = 0;
        job.m_beforeMove = [&](NBString const&) {
            if (++moves != 2) return 0;
            return std::rename(out.c_str(), moved.c_str()) == 0 ? c.failure : errno;
        };
        ConversionResult const result = runConversion(job);
        if (c.failure == 0) {
            EXPECT_EQ(0, result.status) << c.name << "\n" << logger->text_;
            EXPECT_EQ((std::vector<std::string>{"m.smil", "m_1.mp4", "m_2.mp4"}), namesIn(moved)) << c.name;
        } else {
            EXPECT_NE(0, result.status) << c.name;
            EXPECT_EQ(c.before, filesIn(moved)) << c.name << "\n" << logger->text_;
        }
    }
}
