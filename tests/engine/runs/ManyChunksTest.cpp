// A run keeps every output it wrote open until all of them are in place, so
// a split into more chunks than the soft limit of open files allows must
// still go through.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/engine/damaged/ToolRun.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/support/ScratchDir.h"

using namespace testsupport;

TEST(ManyChunks, MoreChunksThanTheSoftLimitOfOpenFiles) {
    constexpr int kChunks = 80;
    constexpr int kSoftLimit = 40;
    ScratchDir dir("unfrag-manychunks");
    ASSERT_FALSE(dir.path().empty());
    FragmentedFileBuilder b;
    TrackSpec& video = b.addVideoTrack(1, 1000);
    video.descriptions = {SampleEntrySpec{}, SampleEntrySpec{}};
    // Every fragment changes the description, so each one is a chunk.
    for (int i = 0; i < kChunks; ++i) {
        b.addFragment(1, videoSamples(2, 40, 2, static_cast<size_t>(2 * i)), static_cast<uint32_t>(1 + i % 2));
    }
    b.writeTo(dir.path() + "/in.mp4");

    std::string const lowered = "ulimit -Sn " + std::to_string(kSoftLimit) + " && exec \"$@\"";
    damaged::ToolRun const run = damaged::runToolUnder(
        {"sh", "-c", lowered, "sh"}, {"-s", "-i", dir.path() + "/in.mp4", "-o", dir.path() + "/out.mp4"});
    ASSERT_EQ(0, run.exitCode) << run.out;
    std::vector<std::string> expected{"in.mp4", "out.smil"};
    for (int k = 1; k <= kChunks; ++k) expected.push_back("out_" + std::to_string(k) + ".mp4");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, dir.names());
}
