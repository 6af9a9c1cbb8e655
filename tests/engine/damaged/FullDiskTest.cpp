// A conversion whose writes fail (the file-size limit stands in for a full
// disk) ends with a recording status and the system's reason, leaves its
// input as it was, and leaves no output behind: neither a file under the
// output name nor a temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DamagedInput.h"
#include "tests/support/FullDisk.h"
#include "tests/tool/cli/ProcessRun.h"

using namespace damaged;
using namespace testsupport;

TEST(FullDisk, FailedWritesEndWithRecordingStatusAndSpareTheInput) {
    Bytes const original = readFile(std::string(UNFRAG_SOURCE_DIR) + "/tests/fixtures/h264_high_bframes_aac.mp4");
    // Within the header, within the media data, and just short of the end.
    for (rlim_t limit : {rlim_t(0), rlim_t(512), rlim_t(20000), rlim_t(original.size() - 16)}) {
        for (bool split : {false, true}) {
            std::string const dir = makeDir("unfrag-fulldisk");
            std::string const in = dir + "/in.mp4";
            writeFile(in, original);
            std::vector<std::string> args{"-i", in, "-o", dir + "/out.mp4"};
            if (split) args.push_back("-s");
            ToolRun run = runTool(args, 60, limit);
            std::string what = "limit " + std::to_string(limit) + (split ? " split" : "");
            EXPECT_EQ(run.signal, 0) << what;
            // The negated status, modulo 256.
            EXPECT_EQ(run.exitCode, 256 - 201) << what << "\n" << run.out;
            EXPECT_NE(run.out.find("Recording Exception:\t-201\tUnknown Error.\nFile too large\n"), std::string::npos)
                << what << "\n" << run.out;
            EXPECT_EQ(lastLine(run.out), "File too large") << what;
            EXPECT_TRUE(readFile(in) == original) << what << ": the input changed";
            EXPECT_EQ(testsupport::namesIn(dir), std::vector<std::string>{"in.mp4"}) << what;
            removeDir(dir);
        }
    }
}

// The limit is set by the shell, as a user does: nothing in the run's own
// start-up may count on SIGXFSZ being ignored.
TEST(FullDisk, TheShellsFileSizeLimitEndsTheRunLikeAFullDisk) {
    for (bool split : {false, true}) {
        std::string const dir = makeDir("unfrag-ulimit");
        // Large enough to pass the limit (8 blocks) in its media data.
        writeFile(dir + "/in.mp4",
                  readFile(std::string(UNFRAG_SOURCE_DIR) + "/tests/fixtures/h264_high_bframes_aac.mp4"));
        std::vector<std::string> args{"sh", "-c", "ulimit -f 8 && exec \"$0\" \"$@\"", toolPath(),
                                      "-i", "in.mp4", "-o", "out.mp4"};
        if (split) args.push_back("-s");
        testproc::Result r = testproc::run(args, dir);
        std::string const what = split ? "split" : "plain";
        EXPECT_EQ(256 - 201, r.status) << what << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("Recording Exception:\t-201\tUnknown Error.\nFile too large\n"), std::string::npos)
            << what << "\n" << r.out;
        EXPECT_EQ(lastLine(r.out), "File too large") << what;
        EXPECT_EQ(std::vector<std::string>{"in.mp4"}, testsupport::namesIn(dir)) << what;
        removeDir(dir);
    }
}

// Outputs on another file system than the input, which then fills up: the
// first run fits; the next, replacing it with --force, ends like any full
// disk and gives back the outputs of the first run whole.
TEST(FullDisk, AReallyFullDiskUnderTheOutputsKeepsTheOldOnes) {
    FullDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    std::string const dir = makeDir("unfrag-fulldisk-input");
    std::string const in = dir + "/in.mp4";
    writeFile(in, readFile(std::string(UNFRAG_SOURCE_DIR) + "/tests/fixtures/h264_high_bframes_aac.mp4"));
    for (bool split : {false, true}) {
        std::string const what = split ? "split" : "plain";
        std::vector<std::string> args{"-f", "-i", in, "-o", disk / (what + ".mp4")};
        if (split) args.push_back("-s");
        ToolRun first = runTool(args);
        ASSERT_EQ(0, first.exitCode) << what << "\n" << first.out;
    }
    std::vector<std::string> const outputs = disk.names();
    std::vector<Bytes> kept;
    for (auto const& name : outputs) kept.push_back(readFile(disk / name));
    disk.fill(8 * 1024);
    for (bool split : {false, true}) {
        std::string const what = split ? "split" : "plain";
        std::vector<std::string> args{"-f", "-i", in, "-o", disk / (what + ".mp4")};
        if (split) args.push_back("-s");
        ToolRun run = runTool(args);
        EXPECT_EQ(256 - 201, run.exitCode) << what << "\n" << run.out;
        EXPECT_EQ("No space left on device", lastLine(run.out)) << what;
    }
    std::vector<std::string> withFiller = outputs;
    withFiller.push_back("filler");
    std::sort(withFiller.begin(), withFiller.end());
    EXPECT_EQ(withFiller, disk.names()) << "no temporary file is left";
    for (size_t n = 0; n < outputs.size(); ++n) {
        EXPECT_TRUE(readFile(disk / outputs[n]) == kept[n]) << outputs[n] << " changed";
    }
    removeDir(dir);
}
