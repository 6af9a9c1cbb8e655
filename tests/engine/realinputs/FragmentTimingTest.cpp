// Timing that real muxers express through the fragments themselves: decode
// times that leave a gap after a sample, and negative composition offsets.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/F4VRecordingError.h"
#include "engine/StreamParseError.h"
#include "engine/f4vflattener.h"
#include "tests/engine/driver/OutputReader.h"
#include "tests/support/FragmentedFileBuilder.h"

using namespace testsupport;
using enginetest::OutputFile;

namespace {

class SilentLogger : public ILogger {
public:
    void logMessage(char const*) override {}
};

int convert(std::string const& input, std::string const& output) {
    orx::mp4::F4VFlattenJob job;
    job.m_inputFileName = NBString(input.c_str());
    job.m_outputFileName = NBString(output.c_str());
    job.m_logger = std::make_shared<SilentLogger>();
    try {
        orx::mp4::F4VFlattener flattener;
        flattener.convertFile(job);
    } catch (orx::streams::StreamParseError const& e) {
        return e.getErrNum();
    } catch (orx::mp4::F4VRecordingError const& e) {
        return -e.getErrorCode();
    }
    return 0;
}

OutputFile flatten(FragmentedFileBuilder& b, std::string const& name) {
    std::string const in = scratchPath(name + "_in.mp4");
    std::string const out = scratchPath(name + "_out.mp4");
    ::unlink(in.c_str());
    ::unlink(out.c_str());
    b.writeTo(in);
    EXPECT_EQ(0, convert(in, out));
    std::vector<std::string> errors;
    OutputFile file = enginetest::readOutput(out, errors);
    for (auto const& e : errors) ADD_FAILURE() << e;
    return file;
}

}  // namespace

// A fragment whose decode time lies beyond the end of the samples before it
// (a sample written with no duration, a dropped frame): the sample before the
// gap lasts until the fragment starts, as readers of the input show it.
TEST(FragmentTiming, DecodeTimeGapLengthensThePreviousSample) {
    FragmentedFileBuilder b;
    b.addAudioTrack(2, 1000);
    b.addFragment(2, audioSamples(3, 20));
    b.addFragment(2, audioSamples(2, 20)).trafs[0].baseMediaDecodeTime = 100;  // 40 units late
    b.addFragment(2, audioSamples(2, 20)).trafs[0].baseMediaDecodeTime = 130;  // behind: no change
    OutputFile o = flatten(b, "tfdt_gap");
    ASSERT_TRUE(o.track(2));
    EXPECT_EQ(o.track(2)->durations, (std::vector<uint32_t>{20, 20, 60, 20, 20, 20, 20}));
    EXPECT_EQ(o.track(2)->mediaDuration, 180u);
}

// Negative offsets (version 1 runs) are lifted by the largest of them, so
// that no sample is shown before its decode time.
TEST(FragmentTiming, NegativeCompositionOffsetsAreLifted) {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    auto samples = videoSamples(4, 40, 4);
    int32_t const offsets[] = {0, 80, -40, 0};
    for (size_t i = 0; i < samples.size(); ++i) samples[i].compositionOffset = offsets[i];
    b.addFragment(1, samples).trafs[0].runs[0].flags |= kTrunCompositionOffset;
    b.addFragment(1, videoSamples(2, 40, 4, 4));
    OutputFile o = flatten(b, "negative_cts");
    ASSERT_TRUE(o.track(1));
    EXPECT_EQ(o.track(1)->cttsOffsets, (std::vector<int64_t>{40, 120, 0, 40, 40, 40}));
}
