// A run keeps every output it wrote open until all of them are in place, so
// a split into more chunks than the soft limit of open files allows must
// still go through; one that the hard limit stops fails saying why, also
// when only the lock of its directory is left without a descriptor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/engine/damaged/ToolRun.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/support/ScratchDir.h"

using namespace testsupport;

namespace {

constexpr int kChunks = 80;

// Every fragment changes the description, so each one is a chunk.
void writeManyChunks(std::string const& path, int chunks = kChunks) {
    FragmentedFileBuilder b;
    TrackSpec& video = b.addVideoTrack(1, 1000);
    video.descriptions = {SampleEntrySpec{}, SampleEntrySpec{}};
    for (int i = 0; i < chunks; ++i) {
        b.addFragment(1, videoSamples(2, 40, 2, static_cast<size_t>(2 * i)), static_cast<uint32_t>(1 + i % 2));
    }
    b.writeTo(path);
}

// The count of open files a failed run says its chunks need, or 0 for none.
unsigned long statedNeed(std::string const& out, int chunks) {
    std::string const lead = std::to_string(chunks) + " chunks need at least ";
    size_t const at = out.find(lead);
    return at == std::string::npos ? 0 : std::stoul(out.substr(at + lead.size()));
}

}  // namespace

TEST(ManyChunks, MoreChunksThanTheSoftLimitOfOpenFiles) {
    constexpr int kSoftLimit = 40;
    ScratchDir dir("unfrag-manychunks");
    ASSERT_FALSE(dir.path().empty());
    writeManyChunks(dir.path() + "/in.mp4");

    std::string const lowered = "ulimit -Sn " + std::to_string(kSoftLimit) + " && exec \"$@\"";
    damaged::ToolRun const run = damaged::runToolUnder(
        {"sh", "-c", lowered, "sh"}, {"-s", "-i", dir.path() + "/in.mp4", "-o", dir.path() + "/out.mp4"});
    ASSERT_EQ(0, run.exitCode) << run.out;
    std::vector<std::string> expected{"in.mp4", "out.smil"};
    for (int k = 1; k <= kChunks; ++k) expected.push_back("out_" + std::to_string(k) + ".mp4");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, dir.names());
}

// Beyond the hard limit the run cannot go on: it fails with the system's
// reason, says why it needed so many files and what it met, and takes
// everything back.
TEST(ManyChunks, MoreChunksThanTheHardLimitSaysWhy) {
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour sanitizer checks an exception's type through
    // a pipe, which a process out of descriptors cannot make: it then
    // reports the exception the run raises as a wrong type.
    GTEST_SKIP() << "the sanitizer's type check needs a descriptor the run has used up";
#endif
    constexpr rlim_t kHardLimit = 40;
    ScratchDir dir("unfrag-manychunks");
    ASSERT_FALSE(dir.path().empty());
    writeManyChunks(dir.path() + "/in.mp4");

    damaged::ToolRun const run = damaged::runTool({"-s", "-i", dir.path() + "/in.mp4", "-o", dir.path() + "/out.mp4"},
                                                  60, RLIM_INFINITY, kHardLimit);
    EXPECT_EQ(256 - 202, run.exitCode) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Recording Exception:\t-202\tUnable to create the file\n"
                                              "Too many open files\n"))
        << run.out;
    // Why it needed them, how many, and the limit.
    EXPECT_NE(std::string::npos, run.out.find("open until the run ends")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find(std::to_string(kChunks) + " chunks need at least ")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("the " + std::to_string(kHardLimit) + " the system allows")) << run.out;
    EXPECT_EQ(std::vector<std::string>{"in.mp4"}, dir.names());
}

// Under every hard limit near what a split needs, the run either completes
// holding the lock of its directory, or fails saying why and leaves the
// directory as it found it (an earlier set that -f would replace too): a
// limit that leaves no descriptor for the lock alone is no reason to go on
// without it.
TEST(ManyChunks, AHardLimitNeverCostsTheLockOfTheDirectory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's type check needs a descriptor the run has used up";
#endif
    for (bool force : {false, true}) {
        ScratchDir dir("unfrag-manychunks");
        ASSERT_FALSE(dir.path().empty());
        std::string const at = dir.path() + "/";
        writeManyChunks(at + "in.mp4");
        std::vector<std::string> before{"in.mp4"};
        if (force) before = {"in.mp4", "out.smil", "out_1.mp4"};
        std::vector<std::string> args{"-v", "-s", "-i", at + "in.mp4", "-o", at + "out.mp4"};
        if (force) args.insert(args.begin(), "-f");
        bool failed = false;
        bool completed = false;
        rlim_t firstCompleted = 0;
        std::vector<unsigned long> stated;
        for (rlim_t limit = kChunks; limit <= kChunks + 20; ++limit) {
            std::string const label = "hard limit " + std::to_string(limit) + (force ? ", -f" : "");
            for (size_t i = 1; i < before.size(); ++i) writeFile(at + before[i], Bytes(3, static_cast<uint8_t>(i)));
            damaged::ToolRun const run = damaged::runTool(args, 60, RLIM_INFINITY, limit);
            EXPECT_EQ(std::string::npos, run.out.find("Going on without the lock")) << label << "\n" << run.out;
            if (run.exitCode == 0) {
                completed = true;
                firstCompleted = firstCompleted == 0 ? limit : firstCompleted;
                EXPECT_EQ(kChunks + 2u, dir.names().size()) << label;
            } else {
                failed = true;
                EXPECT_EQ(256 - 202, run.exitCode) << label << "\n" << run.out;
                EXPECT_NE(std::string::npos, run.out.find(std::to_string(kChunks) + " chunks need at least "))
                    << label << "\n" << run.out;
                stated.push_back(statedNeed(run.out, kChunks));
                EXPECT_EQ(before, dir.names()) << label;
                for (size_t i = 1; i < before.size(); ++i) {
                    EXPECT_EQ(Bytes(3, static_cast<uint8_t>(i)), readFile(at + before[i])) << label << ": " << before[i];
                }
            }
            for (auto const& name : dir.names()) {
                if (std::find(before.begin(), before.end(), name) == before.end()) ::unlink((at + name).c_str());
            }
        }
        EXPECT_TRUE(failed && completed) << "the limits tried do not reach from too few to enough";
        // Each count said is the limit under which the run completes.
        for (unsigned long count : stated) EXPECT_EQ(firstCompleted, count) << (force ? "-f" : "");
    }
}

// Under any limit too low for a split, the count of open files the run says
// it needs is the true need: the lowest limit under which the same run
// completes. A run stopped where no such count holds (the input cannot be
// opened again) says none.
TEST(ManyChunks, TheCountOfOpenFilesSaidIsTheTrueNeed) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's type check needs a descriptor the run has used up";
#endif
    for (int chunks : {2, 4, 9}) {
        ScratchDir dir("unfrag-manychunks");
        ASSERT_FALSE(dir.path().empty());
        writeManyChunks(dir.path() + "/in.mp4", chunks);
        std::vector<std::string> const args{"-s", "-i", dir.path() + "/in.mp4", "-o", dir.path() + "/out.mp4"};
        std::vector<std::pair<rlim_t, unsigned long>> stated;
        rlim_t completedAt = 0;
        for (rlim_t limit = 4; limit <= static_cast<rlim_t>(chunks) + 20 && completedAt == 0; ++limit) {
            damaged::ToolRun const run = damaged::runTool(args, 60, RLIM_INFINITY, limit);
            if (run.exitCode == 0) {
                completedAt = limit;
                continue;
            }
            if (unsigned long const count = statedNeed(run.out, chunks)) stated.emplace_back(limit, count);
            for (auto const& name : dir.names()) {
                if (name != "in.mp4") ::unlink((dir.path() + "/" + name).c_str());
            }
            EXPECT_EQ(std::vector<std::string>{"in.mp4"}, dir.names()) << chunks << " chunks, limit " << limit;
        }
        ASSERT_GT(completedAt, 0u) << chunks << " chunks never completed";
        EXPECT_FALSE(stated.empty()) << chunks << " chunks: no count said";
        for (auto const& said : stated) {
            EXPECT_EQ(completedAt, said.second) << chunks << " chunks, limit " << said.first;
        }
    }
}
