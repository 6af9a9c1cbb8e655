// Timing that real muxers express through the fragments themselves (decode
// times that leave a gap after a sample, composition offsets) and through
// their edit lists.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/f4vflattener.h"
#include "tests/engine/driver/OutputReader.h"
#include "tests/support/Conversion.h"
#include "tests/support/FragmentedFileBuilder.h"

using namespace testsupport;
using enginetest::OutputFile;

namespace {

// With split, the first chunk is read back.
OutputFile flatten(FragmentedFileBuilder const& b, std::string const& name, bool split = false) {
    std::string const in = freshScratchPath(name + "_in.mp4");
    std::string const out = freshScratchPath(name + "_out.mp4");
    std::string const chunk = freshScratchPath(name + "_out_1.mp4");
    b.writeTo(in);
    EXPECT_EQ(0, convertQuietly(in, out, split));
    std::vector<std::string> errors;
    OutputFile file = enginetest::readOutput(split ? chunk : out, errors);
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

namespace {

using Edits = std::vector<enginetest::TrackTables::Edit>;

// Two groups of I, P, B, B at 40 units a frame (timescale 1000): decoded at
// 0 to 280, shown at 80, 200, 120, 160, 240, 360, 280, 320. The first frame
// is shown at 80, the last one ends at 400, after the last decode end (320).
std::vector<SampleSpec> bFrameSamples() {
    std::vector<SampleSpec> samples = videoSamples(8, 40, 4);
    int32_t const offsets[] = {80, 160, 40, 40};
    for (size_t i = 0; i < samples.size(); ++i) samples[i].compositionOffset = offsets[i % 4];
    return samples;
}

FragmentedFileBuilder bFrameMovie() {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addFragment(1, bFrameSamples()).trafs[0].runs[0].flags |= kTrunCompositionOffset;
    return b;
}

}  // namespace

// Every duration is what readers count again from the samples and edits:
// the media lasts as long as its samples (320), not until its last frame
// ends being shown (400). Readers end a track without edits at its media's
// end, so the frames shown after the last decode end are shown by an edit
// (from the first frame, after the wait for it), and the track lasts until
// its last frame ends; in a single output and in every chunk alike.
TEST(FragmentTiming, BFrameTrackLastsUntilItsLastFrameEnds) {
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "single output");
        OutputFile o = flatten(bFrameMovie(), split ? "bframes_split" : "bframes", split);
        ASSERT_TRUE(o.track(1));
        EXPECT_EQ(o.track(1)->durations, std::vector<uint32_t>(8, 40));
        EXPECT_EQ(o.track(1)->cttsOffsets, (std::vector<int64_t>{80, 160, 40, 40, 80, 160, 40, 40}));
        EXPECT_EQ(o.track(1)->mediaDuration, 320u);
        EXPECT_EQ(o.track(1)->edits, (Edits{{80, -1}, {320, 80}}));
        EXPECT_EQ(o.track(1)->trackDuration, 400u);
        EXPECT_EQ(o.movieDuration, 400u);
    }
}

// Edit lists as other muxers write them keep their meaning: media times are
// counted from the flattened media's start, and a duration of 0 ("to the
// end of the media" in a fragmented file, nothing at all in a flat one)
// becomes the length that is left.
TEST(FragmentTiming, EditListsOfOtherMuxersKeepTheirMeaning) {
    struct Case {
        char const* name;
        uint64_t videoStart;  // decode time of the first fragment
        std::vector<EditSpec> videoEdits;
        Edits expected;
        uint64_t trackDuration;
        uint64_t movieDuration;  // reaches the media's end when an edit starts past its presentation time
    } const cases[] = {
        {"composition delay to the end", 0, {{0, 80}}, {{320, 80}}, 320, 400},
        {"lead-in hidden to the end", 0, {{0, 160}}, {{240, 160}}, 240, 400},
        {"with its durations", 0, {{200, 80}}, {{200, 80}}, 200, 280},
        {"empty edit, then to the end", 0, {{976, -1}, {0, 0}}, {{976, -1}, {400, 0}}, 1376, 1376},
        {"two media edits", 0, {{100, 80}, {0, 240}}, {{100, 80}, {160, 240}}, 260, 400},
        {"media times from a late first fragment", 5000, {{0, 5080}}, {{320, 80}}, 320, 400},
        {"media time before a late first fragment", 5000, {{0, 80}}, {{320, 80}}, 320, 400},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        FragmentedFileBuilder b = bFrameMovie();
        b.trackStartTimes[1] = c.videoStart;
        b.tracks[0].edits = c.videoEdits;
        OutputFile o = flatten(b, "edits");
        ASSERT_TRUE(o.track(1));
        EXPECT_EQ(o.track(1)->edits, c.expected);
        EXPECT_EQ(o.track(1)->mediaDuration, 320u);  // its samples', without the composition delay
        EXPECT_EQ(o.track(1)->trackDuration, c.trackDuration);
        EXPECT_EQ(o.movieDuration, c.movieDuration);
    }
}

// A track with B-frames that starts after the others: its media edit starts
// at its first composition time, and the empty edit before it grows by as
// much, so every frame keeps its time and the edit starts on a key frame.
TEST(FragmentTiming, LateBFrameTrackStartsItsEditAtItsFirstFrame) {
    FragmentedFileBuilder b = bFrameMovie();
    b.addAudioTrack(2, 1000);
    b.trackStartTimes[1] = 500;
    b.addFragment(2, audioSamples(20, 40));
    OutputFile o = flatten(b, "late_bframes");
    ASSERT_TRUE(o.track(1) && o.track(2));
    EXPECT_EQ(o.track(1)->edits, (Edits{{580, -1}, {320, 80}}));
    EXPECT_EQ(o.track(1)->trackDuration, 900u);
    EXPECT_TRUE(o.track(2)->edits.empty());
    EXPECT_EQ(o.movieDuration, 900u);
}
