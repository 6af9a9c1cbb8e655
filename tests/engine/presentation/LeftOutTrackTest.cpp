// A track the tool leaves out decides nothing of the outputs: when its clock
// jumps far ahead at its last fragment, a split run still writes the one
// chunk the carried tracks make, names only it, and every sample the input
// shows of the carried tracks is in it at its time.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/engine/presentation/PresentationInputs.h"
#include "tests/engine/presentation/PresentationRun.h"
#include "tests/support/Presentation.h"
#include "tests/support/PresentationCheck.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/cli/ProcessRun.h"

namespace presentationtest {
namespace {

using namespace testsupport;

std::vector<InputMaker> jumpingLeftOutTracks() {
    std::vector<InputMaker> found;
    for (InputMaker const& input : ffmpegInputs()) {
        if (input.name.find("_left_out_jumps") != std::string::npos) found.push_back(input);
    }
    return found;
}

TEST(LeftOutTrack, ItsTimesCutNoChunk) {
    std::vector<InputMaker> const inputs = jumpingLeftOutTracks();
    ASSERT_EQ(3u, inputs.size());
    std::string skipped;
    for (InputMaker const& maker : inputs) {
        SCOPED_TRACE(maker.name);
        ScratchDir dir("unfrag-leftout");
        ASSERT_FALSE(dir.path().empty());
        MadeInput const made = maker.make(dir.path());
        if (made.path.empty() && made.skipReason.find("not installed") != std::string::npos) {
            skipped += maker.name + ": " + made.skipReason + "\n";
            continue;
        }
        ASSERT_FALSE(made.path.empty()) << made.skipReason;
        ASSERT_EQ(1u, maker.leftOut.size());
        uint32_t const leftOut = maker.leftOut.front();

        std::string const output = dir.path() + "/out.mp4";
        ConversionRun const run = convert(made.path, output, true, false);
        ASSERT_EQ(0, run.result.status) << run.result.reason << "\n" << run.console;
        EXPECT_EQ("Warning:\t-107\tTrack has unsupported sample type. (track ID " + std::to_string(leftOut) + ")\n",
                  run.console);

        SplitRun split;
        split.chunkPaths = chunkFilesOf(output);
        split.playlist = playlistSources(testproc::readFile(dir.path() + "/out.smil"));
        split.console = run.console;
        EXPECT_EQ(std::vector<std::string>{dir.path() + "/out_1.mp4"}, split.chunkPaths);
        EXPECT_EQ(std::vector<std::string>{"out_1.mp4"}, split.playlist);

        Presentation input = readPresentationFile(made.path);
        ASSERT_TRUE(input.errors.empty()) << input.errors.front();
        input.tracks.erase(std::remove_if(input.tracks.begin(), input.tracks.end(),
                                          [&](PresentedTrack const& t) { return t.trackId == leftOut; }),
                           input.tracks.end());
        Findings const f = compareChunks(input, split);
        EXPECT_TRUE(f.empty()) << f.text();
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
}  // namespace presentationtest
