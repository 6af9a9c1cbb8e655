// A conversion whose writes fail (the file-size limit stands in for a full
// disk) ends with a recording status and leaves its input as it was.
#include <gtest/gtest.h>

#include <string>

#include "DamagedInput.h"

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
            EXPECT_EQ(lastLine(run.out), "Recording Exception:\t-201\tUnknown Error.") << what;
            EXPECT_TRUE(readFile(in) == original) << what << ": the input changed";
            removeDir(dir);
        }
    }
}
