// A conversion whose writes fail (the file-size limit stands in for a full
// disk) ends with a recording status and the system's reason, leaves its
// input as it was, and leaves no output behind: neither a file under the
// output name nor a temporary file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DamagedInput.h"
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
            EXPECT_EQ(listDir(dir), std::vector<std::string>{"in.mp4"}) << what;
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
        EXPECT_EQ(std::vector<std::string>{"in.mp4"}, listDir(dir)) << what;
        removeDir(dir);
    }
}
