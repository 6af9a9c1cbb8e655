// What a split costs follows its own chunks: a chunk's bytes do not depend on
// the edits of other chunks, a chunk written lets its memory go (thousands of
// chunks within an address space that one write buffer per chunk would
// exhaust), and a run that runs out of memory says so with the system's
// reason and leaves nothing behind. Only counters are asserted (sizes, an
// address-space limit); the times are bench/splitcost.sh's.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "DamagedInput.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/support/Sanitizers.h"

using namespace damaged;
using namespace testsupport;

namespace {

const Bytes kFrame{0, 0, 0, 4, 0x65, 1, 2, 3};

FragmentedFileBuilder oneVideoTrack() {
    FragmentedFileBuilder b;
    b.movieTimescale = 1000;
    b.addVideoTrack(1, 1000);
    return b;
}

std::vector<SampleSpec> keyFrames(size_t count, uint32_t duration) {
    return std::vector<SampleSpec>(count, SampleSpec{kFrame, duration, 0, 0});
}

// A sample shown, a pause as long, the next sample, pauses times: a chunk
// after every pause.
FragmentedFileBuilder pausedInput(int pauses) {
    FragmentedFileBuilder b = oneVideoTrack();
    b.tracks[0].edits.push_back(EditSpec{10, 0});
    for (int i = 1; i <= pauses; ++i) {
        b.tracks[0].edits.push_back(EditSpec{10, -1});
        b.tracks[0].edits.push_back(EditSpec{10, int64_t(i) * 10});
    }
    b.addFragment(1, keyFrames(size_t(pauses) + 1, 10));
    return b;
}

// One fragment whose track changes its description at every sample: a chunk
// for each, all reached before the next fragment.
FragmentedFileBuilder switchingInput(int samples) {
    FragmentedFileBuilder b = oneVideoTrack();
    SampleEntrySpec other;
    other.width = 640;
    other.height = 480;
    other.avcC = h264::avcC(66, 4, 640, 480);
    b.tracks[0].descriptions = {SampleEntrySpec{}, other};
    FragmentSpec fragment;
    for (int i = 0; i < samples; ++i) {
        TrafSpec traf;
        traf.tfhdFlags = kTfhdDefaultBaseIsMoof | kTfhdDescIndex;
        traf.sampleDescIndex = 1 + uint32_t(i % 2);
        traf.runs.push_back(RunSpec{});
        traf.runs.back().samples = keyFrames(1, 10);
        fragment.trafs.push_back(traf);
    }
    b.fragments.push_back(fragment);
    return b;
}

class SplitCost : public ::testing::Test {
protected:
    void SetUp() override { m_dir = makeDir("unfrag-splitcost"); }
    void TearDown() override { removeDir(m_dir); }

    std::string path(std::string const& name) const { return m_dir + "/" + name; }
    size_t filesIn(std::string const& dir) const {
        size_t count = 0;
        for (auto const& entry : std::filesystem::directory_iterator(dir)) count += entry.is_regular_file();
        return count;
    }

    std::string m_dir;
};

TEST_F(SplitCost, AChunkHoldsRoomForItsOwnEditsOnly) {
    // The same first chunks, before 10 pauses and before 300: each holds the
    // same samples and edits, so the same bytes.
    std::map<int, std::vector<uintmax_t>> sizes;
    for (int pauses : {10, 300}) {
        std::string const dir = path("p" + std::to_string(pauses));
        std::filesystem::create_directory(dir);
        pausedInput(pauses).writeTo(dir + "/in.mp4");
        ToolRun const run = runTool({"-s", "-i", dir + "/in.mp4", "-o", dir + "/out.mp4"});
        ASSERT_EQ(0, run.exitCode) << run.out;
        for (int chunk : {1, 2, 5, 10}) {
            sizes[pauses].push_back(std::filesystem::file_size(dir + "/out_" + std::to_string(chunk) + ".mp4"));
        }
    }
    EXPECT_EQ(sizes[10], sizes[300]);
}

TEST_F(SplitCost, ThousandsOfChunksAreWrittenWithinAnAddressSpaceOfOneGibibyte) {
    if (kAddressSanitizer || kThreadSanitizer) GTEST_SKIP() << "the sanitizers reserve more address space";
    int const chunks = 3000;
    // A split holds a descriptor for every chunk until the run ends.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_max < rlim_t(chunks) + 100) {
        GTEST_SKIP() << "fewer open files allowed than chunks";
    }
    // A write buffer of 1 MiB kept for every chunk would need 3 GiB.
    switchingInput(chunks).writeTo(path("in.mp4"));
    std::string const out = path("out");
    std::filesystem::create_directory(out);
    ToolRun const run = runToolWithin(rlim_t(1) << 30, {"-s", "-i", path("in.mp4"), "-o", out + "/out.mp4"});
    ASSERT_EQ(0, run.exitCode) << run.out;
    EXPECT_EQ(size_t(chunks) + 1, filesIn(out));  // and the playlist
}

TEST_F(SplitCost, RunningOutOfMemoryIsNamedAndLeavesNothing) {
    if (kAddressSanitizer || kThreadSanitizer) GTEST_SKIP() << "the sanitizers reserve more address space";
    rlim_t const limit = rlim_t(20) << 20;
    // A small recording flattens within the limit...
    FragmentedFileBuilder small = oneVideoTrack();
    small.addFragment(1, keyFrames(10, 10));
    small.writeTo(path("small.mp4"));
    std::string const out = path("out");
    std::filesystem::create_directory(out);
    ToolRun const fits = runToolWithin(limit, {"-i", path("small.mp4"), "-o", out + "/small.mp4"});
    ASSERT_EQ(0, fits.exitCode) << fits.out;
    // ...100,000 one-sample fragments need more.
    FragmentedFileBuilder large = oneVideoTrack();
    for (int i = 0; i < 100000; ++i) large.addFragment(1, keyFrames(1, 10));
    large.writeTo(path("large.mp4"));
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "flat");
        std::vector<std::string> args{"-i", path("large.mp4"), "-o", out + "/large.mp4"};
        if (split) args.push_back("-s");
        ToolRun const run = runToolWithin(limit, args);
        EXPECT_EQ(256 - 201, run.exitCode) << run.out;
        EXPECT_NE(std::string::npos, run.out.find("Recording Exception:\t-201\tUnknown Error.\nCannot allocate memory\n"))
            << run.out;
        EXPECT_EQ(std::string::npos, run.out.find("Unknown exception")) << run.out;
        EXPECT_EQ(1u, filesIn(out));  // the small one's output only
    }
}

}  // namespace
